#include "state/restart_policy.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

using namespace std::chrono_literals;

TEST(RestartPolicy, OnlyEndingsNobodyAskedForRestart) {
  const struct {
    std::optional<int> exit_code;
    std::optional<std::string> signal;
    bool restarts;
  } cases[] = {
      {1, {}, true},           {2, {}, true},           {127, {}, true},  // command not found
      {131, {}, true},                                                     // SIGQUIT through a shell
      {134, {}, true},         {139, {}, true},                            // SIGABRT, SIGSEGV through a shell
      {0, {}, false},          {129, {}, false},        {130, {}, false},  // SIGHUP, SIGINT through a shell
      {137, {}, false},        {143, {}, false},                           // SIGKILL, SIGTERM through a shell
      {{}, "SIGSEGV", true},   {{}, "SIGABRT", true},   {{}, "SIGBUS", true},
      {{}, "SIGTERM", false},  {{}, "SIGINT", false},   {{}, "SIGHUP", false}, {{}, "SIGKILL", false},
      {{}, {}, false},  // nothing known of how it ended
  };
  for (const auto& c : cases) {
    ServiceState ended{.service_id = "s", .status = ServiceStatus::Crashed};
    ended.exit_code = c.exit_code;
    ended.signal = c.signal;
    EXPECT_EQ(is_restartable_crash(ended), c.restarts)
        << "exit code " << c.exit_code.value_or(-1) << ", signal " << c.signal.value_or("none");
  }
}

TEST(RestartRow, BacksOffDoublingToTheCapAndGivesUpAtTheLimit) {
  const RestartRow::TimePoint t0{};
  const struct {
    RestartSchedule schedule;
    std::vector<std::chrono::milliseconds> delays;
  } cases[] = {
      {RestartSchedule{}, {1s, 2s, 4s, 8s, 16s}},
      {RestartSchedule{.first = 1s, .cap = 5s, .stable_after = 30s, .limit = 6}, {1s, 2s, 4s, 5s, 5s, 5s}},
      {RestartSchedule{.first = 10s, .cap = 30s, .stable_after = 30s, .limit = 3}, {10s, 20s, 30s}},
  };
  for (const auto& c : cases) {
    RestartRow row(c.schedule, 0);
    auto started = t0;
    for (const auto expected : c.delays) {
      // Each run crashes right after it started: the row goes on.
      const auto delay = row.after_crash(started, started + 100ms);
      ASSERT_TRUE(delay) << "restart " << row.restarts() + 1;
      EXPECT_EQ(*delay, expected) << "restart " << row.restarts() + 1;
      row.restarted();
      started += *delay + 100ms;
    }
    EXPECT_FALSE(row.after_crash(started, started + 1s)) << "after " << c.delays.size() << " restarts it stays crashed";
  }
}

TEST(RestartRow, OnlyARunThatStayedUpEndsTheRow) {
  const RestartRow::TimePoint t0{};
  RestartRow row(RestartSchedule{}, 3);
  // Up for a moment less than 30 s: the row goes on at 8 s.
  EXPECT_EQ(row.after_crash(t0, t0 + 29999ms), 8s);
  row.restarted();
  // Up for 30 s: a crash starts a new row, its first restart 1 s later.
  EXPECT_EQ(row.after_crash(t0, t0 + 30s), 1s);
  EXPECT_EQ(row.restarts(), 0u);
  // A row that has used up its restarts ends too when its last run stayed up.
  RestartRow spent(RestartSchedule{}, 5);
  EXPECT_FALSE(spent.after_crash(t0, t0 + 1s));
  EXPECT_EQ(spent.after_crash(t0, t0 + 31s), 1s);
}

}  // namespace
}  // namespace corvel
