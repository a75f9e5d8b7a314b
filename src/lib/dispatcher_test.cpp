/*
 * Checks the path of a call from name lookup through argument decoding to its reply. Some tests
 * use `CoreFixture` and the real command table, so they also pin the exact error texts and JSON
 * the page sees. Others build a dispatcher from small made-up commands, which lets them control
 * blocking, exceptions and the thread that runs the work. The last test fills the shared state by
 * hand and reads it back through commands.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <future>

#include "lib/command_table.hpp"
#include "test_support.hpp"

namespace corvel {
namespace {

using testing::CoreFixture;

// The names are near misses of real ones: a plural, a capital letter and a trailing space. Lookup
// neither trims nor folds case.
TEST(Dispatcher, UnknownNamesAreNotFoundAndRunNothing) {
  CoreFixture core;
  for (const char* name : {"start_services", "List_projects", "list_projects ", ""})
    EXPECT_EQ(core.error(name), std::string("Command ") + name + " not found");
}

TEST(Dispatcher, ArgumentsAreDecodedInTableOrder) {
  CoreFixture core;
  // The two bad pids take different branches: "4321" in quotes is an invalid type, while
  // 4294967296 is an integer one above the u32 maximum and so an invalid value.
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"start_service", "{}", "invalid args `serviceId` for command `start_service`: command start_service missing required key serviceId"},
      {"kill_port_process", "{}", "invalid args `pid` for command `kill_port_process`: command kill_port_process missing required key pid"},
      {"kill_port_process", R"({"pid":"4321","force":true})", "invalid args `pid` for command `kill_port_process`: invalid type: string \"4321\", expected u32"},
      {"kill_port_process", R"({"pid":4294967296,"force":true})", "invalid args `pid` for command `kill_port_process`: invalid value: integer `4294967296`, expected u32"},
      {"kill_port_process", R"({"pid":1})", "invalid args `force` for command `kill_port_process`: command kill_port_process missing required key force"},
      {"add_folder_to_project", "{}", "invalid args `projectId` for command `add_folder_to_project`: command add_folder_to_project missing required key projectId"},
      {"add_folder_to_project", R"({"projectId":"p","detection":{"folderLabel":"x","services":[]}})",
       "invalid args `detection` for command `add_folder_to_project`: missing field `warnings`"},
      {"get_recent_logs", R"({"serviceId":null})", "invalid args `serviceId` for command `get_recent_logs`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    // Tells a command that was removed or renamed apart from one whose error text changed.
    EXPECT_TRUE(core.dispatcher.knows(c.command)) << c.command << " left the table";
    EXPECT_EQ(core.error(c.command, c.args), c.error);
  }
  // Keys that a command does not use are ignored.
  EXPECT_EQ(core.value("get_recent_logs", R"({"serviceId":"x","other":1})"), Json::array());
}

// Covers the kinds of key in one struct: a required number, a required bool and an optional
// string.
struct SampleArgs {
  uint32_t pid = 0;
  bool force = false;
  std::optional<std::string> label;
  static auto keys() {
    return std::tuple{arg("pid", &SampleArgs::pid), arg("force", &SampleArgs::force), arg("label", &SampleArgs::label)};
  }
};

TEST(Dispatcher, ArgumentsAreDecodedByKeyAndTheFirstBadKeyIsReported) {
  // The first case has two faults, a missing pid and a bad `force`, and pid is reported because
  // `keys()` lists it first, whatever the order in the JSON. Null and an array have no keys to
  // look up, so they too count as a missing pid.
  const struct {
    const char* args;
    const char* error;
    std::optional<std::string> label;
  } cases[] = {
      {R"({"force":"yes"})", "invalid args `pid` for command `sample`: command sample missing required key pid", {}},
      {R"({"pid":1,"force":"yes","label":2})", "invalid args `force` for command `sample`: invalid type: string \"yes\", expected a boolean", {}},
      {R"({"pid":1,"force":true,"label":2})", "invalid args `label` for command `sample`: invalid type: integer `2`, expected a string", {}},
      {R"({"force":true,"pid":7})", "", std::nullopt},
      {R"({"force":true,"pid":7,"label":null})", "", std::nullopt},
      {R"({"force":true,"pid":7,"label":"web"})", "", "web"},
      {"null", "invalid args `pid` for command `sample`: command sample missing required key pid", {}},
      {"[1,true]", "invalid args `pid` for command `sample`: command sample missing required key pid", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto decoded = decode_args<SampleArgs>("sample", Json::parse(c.args));
    if (*c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error();
    // The expected values are fixed here, so a new case that should decode must use pid 7 and
    // force true.
    EXPECT_EQ(decoded->pid, 7u);
    EXPECT_TRUE(decoded->force);
    // A missing label and a null one both have to end up empty.
    EXPECT_EQ(decoded->label, c.label);
  }
}

TEST(Dispatcher, EveryCallIsATaskAndRepliesOnce) {
  // A handler that blocks until released: the dispatching thread must not wait for it.
  TaskPool pool(2);
  auto state = std::make_shared<AppState>();
  std::promise<void> release;
  // Shared because the handler is stored in a `std::function`, which needs a copyable callable; a
  // plain future cannot be copied.
  auto released = release.get_future().share();
  // Atomic because the replies arrive on pool threads while the test thread reads the count.
  std::atomic<int> replies = 0;
  std::vector<CommandSpec> table;
  table.push_back(blocking_command<NoArgs>("slow", [released](const AppContext&, NoArgs) -> CommandResult {
    released.wait();
    return OrderedJson(1);
  }));
  table.push_back(blocking_command<NoArgs>("boom", [](const AppContext&, NoArgs) -> CommandResult {
    throw std::runtime_error("handler fault");
  }));
  const testing::TempDir home;
  CommandDispatcher dispatcher(AppContext{state, nullptr, pool.executor(), core_settings(testing::test_environment(home.path()))},
                               std::move(table));
  std::promise<CommandReply> boom;
  dispatcher.dispatch("slow", Json::object(), [&](CommandReply r) { EXPECT_EQ(r.text, "1"); ++replies; });
  dispatcher.dispatch("boom", Json::object(), [&](CommandReply r) { boom.set_value(r); ++replies; });
  // If "boom" had to wait for "slow", this would hang, since the release comes after it. The
  // pool's second thread is what lets it finish.
  const auto b = boom.get_future().get();  // answered while "slow" still runs
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.text, "handler fault");
  release.set_value();
  // Polls for up to 500 times 10 ms, about five seconds. The count for "boom" may also lag, as its
  // reply sets the promise before it increments.
  for (int i = 0; i < 500 && replies < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies, 2);

  // The replies refer to locals declared after the pool, which would be destroyed before it, so
  // the pool is stopped while they still exist.
  pool.stop();
}

TEST(Dispatcher, AReplyThatThrowsIsReportedNotLost) {
  // No thread runs this context until `run()` below, so the whole call happens on the test thread,
  // inside the stderr capture.
  boost::asio::io_context io;
  const testing::TempDir home;
  std::vector<CommandSpec> table;
  table.push_back(blocking_command<NoArgs>("one", [](const AppContext&, NoArgs) -> CommandResult { return OrderedJson(1); }));
  CommandDispatcher dispatcher(
      AppContext{std::make_shared<AppState>(), nullptr, io.get_executor(), core_settings(testing::test_environment(home.path()))},
      std::move(table));
  bool replied = false;
  dispatcher.dispatch("one", Json::object(), [&](CommandReply) {
    replied = true;
    // Thrown outside the handler's try block, so it ends the coroutine and reaches
    // `ReportFailure`, which writes the line checked below.
    throw std::runtime_error("connection gone");
  });
  ::testing::internal::CaptureStderr();
  io.run();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(replied);
  EXPECT_EQ(said, "corvel: call one failed: connection gone\n");
}

TEST(Dispatcher, RunningStateCommands) {
  CoreFixture core;
  EXPECT_EQ(core.value("list_running"), Json::array());
  EXPECT_EQ(core.value("list_service_states"), Json::array());
  // One service in each phase, with what was last said of it.
  const auto said = [](const char* id, ServiceStatus status) { return ServiceState{.service_id = id, .status = status, .pid = 10, .started_at = "t"}; };
  const RunFacts run{.run = 1, .pid = 10, .started_at = "t"};
  ServiceState crashed{.service_id = "w", .status = ServiceStatus::Crashed, .exit_code = 1, .restart_at = "r", .restarts = 0};
  ServiceState ended{.service_id = "e", .status = ServiceStatus::Crashed, .exit_code = 3};
  // The starting service still carries its previous state, which is why it is listed as stopped.
  const ServiceState before{.service_id = "s", .status = ServiceStatus::Stopped, .exit_code = 0};
  ASSERT_TRUE(core.state->services.with([&](auto& entries) {
    entries["r"] = ServiceEntry{phase::Running{run}, said("r", ServiceStatus::Running)};
    entries["p"] = ServiceEntry{phase::Stopping{run}, said("p", ServiceStatus::Stopping)};
    entries["w"] = ServiceEntry{phase::WaitingToRestart{2, crashed, 0}, crashed};
    entries["e"] = ServiceEntry{phase::Ended{ended}, ended};
    entries["s"] = ServiceEntry{phase::Starting{3, 0, false, false, before}, before};
  }));
  // Keyed by id so that the order of the reply does not matter.
  const auto statuses = [&](const char* command) {
    std::map<std::string, std::string> by_id;
    for (const auto& s : core.value(command)) by_id[s["serviceId"]] = s["status"];
    return by_id;
  };
  using Statuses = std::map<std::string, std::string>;
  // The phase decides, not the status: "w" and "e" are both crashed, but "w" is waiting to restart
  // and is listed, while "e" has ended and is not. The starting "s" is left out too.
  EXPECT_EQ(statuses("list_running"), (Statuses{{"r", "running"}, {"p", "stopping"}, {"w", "crashed"}}));
  EXPECT_EQ(statuses("list_service_states"),
            (Statuses{{"r", "running"}, {"p", "stopping"}, {"w", "crashed"}, {"e", "crashed"}, {"s", "stopped"}}));
  for (const auto& s : core.value("list_service_states"))
    if (s["serviceId"] == "e") {
      EXPECT_EQ(s["exitCode"], 3) << "a remembered crash says how it ended";
    }
  core.state->push_log(LogPayload{"a", "hello", "stdout", "t"});
  // Compares the raw text, which pins the key order and the compact form as well as the values.
  EXPECT_EQ(core.call("get_recent_logs", R"({"serviceId":"a"})").text,
            R"([{"serviceId":"a","line":"hello","stream":"stdout","timestamp":"t"}])");

  // An exception inside `with` poisons the lock, and later commands that need the services report
  // that as an error. This has to stay last, since the checks above need a working lock.
  EXPECT_THROW((void)core.state->services.with([](auto&) { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_EQ(core.error("list_running"), "poisoned lock: another task failed inside");
  EXPECT_EQ(core.error("list_service_states"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvel
