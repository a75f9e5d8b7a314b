// The watcher's decisions against a fake process table and a fake clock.
#include "watch/session_keeper.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

namespace corvel::watch {
namespace {

using std::chrono::milliseconds;

/// Processes by pid: session and start time. A session's processes end on the signals the test
/// says they end on.
class FakeTable final : public ProcessTable {
 public:
  struct Process {
    pid_t session;
    uint64_t start;
    bool ends_on_term = true;
  };
  std::map<pid_t, Process> processes;
  std::vector<std::string> signals;  // "TERM 100 at 0ms"
  milliseconds now{0};
  /// Run at a moment of the fake clock: what else happens on the machine meanwhile.
  std::map<milliseconds, std::function<void()>> meanwhile;

  std::optional<uint64_t> start_time(pid_t pid) override {
    const auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : std::optional(it->second.start);
  }
  std::vector<pid_t> live_members(pid_t session) override {
    std::vector<pid_t> out;
    for (const auto& [pid, p] : processes)
      if (p.session == session) out.push_back(pid);
    return out;
  }
  void signal_session(pid_t session, int signal) override {
    signals.push_back(std::string(signal == SIGTERM ? "TERM " : "KILL ") + std::to_string(session) + " at " +
                      std::to_string(now.count()) + "ms");
    std::erase_if(processes, [&](const auto& entry) {
      return entry.second.session == session && (signal == SIGKILL || entry.second.ends_on_term);
    });
  }
  void sleep(milliseconds step) {
    now += step;
    for (auto it = meanwhile.begin(); it != meanwhile.end() && it->first <= now;) {
      it->second();
      it = meanwhile.erase(it);
    }
  }
};

std::vector<std::string> end_all(SessionKeeper& keeper, FakeTable& table) {
  keeper.end_all(table, [&](milliseconds step) { table.sleep(step); });
  return table.signals;
}

TEST(SessionKeeper, ReadsWhatCorvelTells) {
  SessionKeeper keeper;
  const std::pair<const char*, bool> lines[] = {
      {"grace 250", true}, {"+ 100 5000", true}, {"+ 200 6000", true}, {"- 100", true},
      {"+ 300", false},    {"- 200 1", false},   {"* 1", false},        {"+ -4 1", false},
      {"grace", false},    {"grace -1", false},  {"", false},           {"+ 400 12x", false},
  };
  for (const auto& [line, taken] : lines) EXPECT_EQ(keeper.take(line), taken) << line;
  EXPECT_EQ(keeper.kept(), 1u);
  EXPECT_EQ(keeper.grace(), milliseconds(250));
  // A window closed on purpose leaves its services to run on.
  EXPECT_TRUE(keeper.take("release"));
  EXPECT_EQ(keeper.kept(), 0u);
}

TEST(SessionKeeper, EndsWhatIsLeftAsAStopWouldAndNothingElse) {
  SessionKeeper keeper;
  FakeTable table;
  for (const char* line : {"grace 1000", "+ 100 5000", "+ 200 6000", "+ 300 7000", "+ 400 8000", "+ 500 9000", "- 500"})
    keeper.take(line);
  // 100 ends on SIGTERM; 200 shrugs it off, its leader gone but a member in a group of its own
  // left; 300's number went to another program since; 400 has nothing left; 500 ended as Corvel said.
  table.processes = {
      {100, {100, 5000}}, {101, {100, 5100}},
      {201, {200, 6100, false}},
      {300, {300, 9900}},
      {500, {500, 9000}},
  };
  EXPECT_EQ(end_all(keeper, table), (std::vector<std::string>{"TERM 100 at 0ms", "TERM 200 at 0ms", "KILL 200 at 1000ms"}));
  EXPECT_EQ(table.processes.size(), 2u) << "the other program's and the ended session's processes are untouched";
  EXPECT_EQ(keeper.kept(), 0u);
}

TEST(SessionKeeper, ASessionThatEmptiesDuringTheGraceIsNotKilledUnderItsNewOwner) {
  SessionKeeper keeper;
  FakeTable table;
  keeper.take("grace 1000");
  keeper.take("+ 200 6000");
  table.processes = {{200, {200, 6000, false}}};
  // The service ends by itself after 300 ms; its number goes to another program's new session
  // at once, which would never end on SIGTERM either.
  table.meanwhile[milliseconds(300)] = [&] { table.processes = {{200, {200, 7777, false}}}; };
  EXPECT_EQ(end_all(keeper, table), (std::vector<std::string>{"TERM 200 at 0ms"}));
  EXPECT_EQ(table.processes.at(200).start, 7777u);
}

TEST(SessionKeeper, NothingToldNothingDone) {
  SessionKeeper keeper;
  FakeTable table;
  table.processes = {{100, {100, 5000}}};
  EXPECT_TRUE(end_all(keeper, table).empty());
  EXPECT_EQ(table.now, milliseconds(0));
}

}  // namespace
}  // namespace corvel::watch
