/*
 * Checks the log history of AppState: its limit and order, the stamp shared by the lines of one
 * read, the separation of services by exact id, and the behaviour once the lock has failed. The
 * tests build their own AppState, so no history carries over between them.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvel {
namespace {

LogPayload line(const std::string& id, int n, const char* stream = "stdout") {
  return LogPayload{id, std::to_string(n), stream, "t"};
}

TEST(AppState, HistoryKeepsTheNewestThousandLinesInOrder) {
  // Each pair is the number of lines pushed and the number expected at the front: 2500 lines leave
  // 1501 to 2500, while 999 stay below the limit and lose nothing.
  for (const auto& [total, first] : {std::pair{1001, 2}, std::pair{2500, 1501}, std::pair{999, 1}}) {
    AppState state;
    for (int i = 1; i <= total; ++i) state.push_log(line("svc", i));
    const auto logs = state.recent_logs("svc");
    ASSERT_EQ(logs.size(), static_cast<size_t>(std::min(total, 1000)));
    EXPECT_EQ(logs.front().line, std::to_string(first));
    EXPECT_EQ(logs.back().line, std::to_string(total));
    for (size_t i = 1; i < logs.size(); ++i) EXPECT_EQ(std::stoi(logs[i].line), std::stoi(logs[i - 1].line) + 1);
  }
}

TEST(AppState, OneReadsLinesKeepTheNewestAndTheirStamp) {
  AppState state;
  // An older line is already there, so the 1500 lines of the read must push it out as well.
  state.push_log(line("a", 0));
  std::vector<std::string> lines;
  for (int i = 1; i <= 1500; ++i) lines.push_back(std::to_string(i));
  state.push_logs("a", "stderr", "t1", lines);
  const auto logs = state.recent_logs("a");
  ASSERT_EQ(logs.size(), kLogHistoryLimit);
  EXPECT_EQ(logs.front().line, "501");
  EXPECT_EQ(logs.back(), (LogPayload{"a", "1500", "stderr", "t1"}));
  EXPECT_TRUE(state.recent_logs("b").empty());
}

TEST(AppState, StreamsShareOneHistoryAndIdsAreExact) {
  AppState state;
  state.push_log(line("svc", 1, "stdout"));
  state.push_log(line("svc", 2, "stderr"));
  state.push_log(line("svc", 3, "stdout"));
  const auto logs = state.recent_logs("svc");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1].stream, "stderr");
  EXPECT_TRUE(state.recent_logs("SVC").empty());
  EXPECT_TRUE(state.recent_logs("never").empty());
}

TEST(AppState, FailedHistoryLockDropsAndAnswersEmptySilently) {
  AppState state;
  state.push_log(line("svc", 1));
  // An exception leaving the callback is what marks the lock failed; it still reaches the caller,
  // hence the EXPECT_THROW.
  EXPECT_THROW((void)state.logs.with([](auto&) { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_TRUE(state.logs.is_failed());
  state.push_log(line("svc", 2));
  EXPECT_TRUE(state.recent_logs("svc").empty());
}

}  // namespace
}  // namespace corvel
