/*
 * Signals what runs in a session and waits for it to empty. Before the child is reaped its group
 * gets one killpg and signal_session covers the rest; afterwards signal_session does it all. The
 * wait polls, pausing by Backoff, and ends early when only_child() says so.
 */
#include "commands/session_end.hpp"

#include <signal.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/backoff.hpp"
#include "support/process_session.hpp"

namespace asio = boost::asio;

namespace corvel {

void signal_run_session(const Child& child, pid_t session, int signal) {
  if (child.reaped()) {
    signal_session(session, signal);
    return;
  }
  ::killpg(session, signal);  // a failure to send still gets the grace period
  signal_session(session, signal, session);
}

asio::awaitable<void> session_emptied(pid_t session, std::function<bool()> only_child) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  Backoff backoff;
  while (!only_child() && !live_session_members(session).empty()) {
    tick.expires_after(backoff.next());
    co_await tick.async_wait(asio::use_awaitable);
  }
}

}  // namespace corvel
