#pragma once
#include <sys/types.h>

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "support/child_process.hpp"

namespace corvel {

/// Sends the signal to every process of the session the child leads: its process group, and
/// whatever else runs in the session (a grandchild that moved to a group of its own, say). Once
/// the child is reaped its pid may be anybody's: then every process goes through the
/// pidfd-pinned path, none through the group id.
void signal_run_session(const Child& child, pid_t session, int signal);

/// Waits until no process of the session runs (zombies do not count), or until `only_child()`
/// says the others are no longer waited for. For after the session's leader was reaped.
boost::asio::awaitable<void> session_emptied(pid_t session, std::function<bool()> only_child);

}  // namespace corvel
