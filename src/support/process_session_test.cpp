#include "support/process_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvel {
namespace {

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

TEST(ProcessSession, LiveMembersLeaveOutZombiesAndOtherSessions) {
  const pid_t session = ::getsid(0);
  EXPECT_TRUE(contains(live_session_members(session), ::getpid()));

  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  // Not reaped yet: a zombie of this session.
  for (int i = 0; i < 200 && contains(live_session_members(session), ended); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(contains(live_session_members(session), ended));

  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();
    ::pause();
    ::_exit(0);
  }
  for (int i = 0; i < 200 && ::getsid(leader) != leader; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(live_session_members(leader), std::vector<pid_t>{leader});
  EXPECT_FALSE(contains(live_session_members(session), leader));
  // The session's own group is spared when the caller signals it itself.
  EXPECT_EQ(signal_session(leader, SIGKILL, leader), 0u);
  EXPECT_EQ(signal_session(leader, SIGKILL), 1u);
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::waitpid(ended, nullptr, 0);
  EXPECT_TRUE(live_session_members(leader).empty());
  EXPECT_TRUE(live_session_members(0).empty());
}

TEST(ProcessSession, SignalNames) {
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(signal_name(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(signal_name(SIGRTMIN + 2), "SIGRTMIN+2");
  EXPECT_EQ(signal_name(200), "signal 200");
}

}  // namespace
}  // namespace corvel
