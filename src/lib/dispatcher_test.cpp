#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/command_table.hpp"
#include "test_support.hpp"

namespace corvel {
namespace {

using testing::CoreFixture;

TEST(Dispatcher, UnknownNamesAreNotFoundAndRunNothing) {
  CoreFixture core;
  for (const char* name : {"start_services", "List_projects", "list_projects ", ""})
    EXPECT_EQ(core.error(name), std::string("Command ") + name + " not found");
}

TEST(Dispatcher, ArgumentsAreDecodedInTableOrder) {
  CoreFixture core;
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
    EXPECT_TRUE(core.dispatcher.knows(c.command)) << c.command << " left the table";
    EXPECT_EQ(core.error(c.command, c.args), c.error);
  }
  // Keys that a command does not use are ignored.
  EXPECT_EQ(core.value("get_recent_logs", R"({"serviceId":"x","other":1})"), Json::array());
}

TEST(Dispatcher, DecodeArgReportsTheFirstBadKey) {
  const std::vector<ArgSpec> specs = {{"pid", ArgKind::U32}, {"force", ArgKind::Boolean}};
  const Json args = Json::parse(R"({"force":"yes"})");
  auto first = decode_arg("kill_port_process", specs[0], args);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("`pid`"), std::string::npos);
}

TEST(Dispatcher, EveryCallIsATaskAndRepliesOnce) {
  // A handler that blocks until released: the dispatching thread must not wait for it.
  TaskPool pool(2);
  auto state = std::make_shared<AppState>();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> replies = 0;
  std::vector<CommandSpec> table;
  table.push_back({"slow", {}, blocking_handler([released](const AppContext&, const CommandArgs&) -> CommandResult {
                     released.wait();
                     return OrderedJson(1);
                   })});
  table.push_back({"boom", {}, blocking_handler([](const AppContext&, const CommandArgs&) -> CommandResult {
                     throw std::runtime_error("handler fault");
                   })});
  const testing::TempDir home;
  CommandDispatcher dispatcher(AppContext{state, nullptr, pool.executor(), core_settings(testing::test_environment(home.path()))},
                               std::move(table));
  std::promise<CommandReply> boom;
  dispatcher.dispatch("slow", Json::object(), [&](CommandReply r) { EXPECT_EQ(r.text, "1"); ++replies; });
  dispatcher.dispatch("boom", Json::object(), [&](CommandReply r) { boom.set_value(r); ++replies; });
  const auto b = boom.get_future().get();  // answered while "slow" still runs
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.text, "handler fault");
  release.set_value();
  for (int i = 0; i < 500 && replies < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies, 2);
  pool.stop();
}

TEST(Dispatcher, RunningStateCommands) {
  CoreFixture core;
  EXPECT_EQ(core.value("list_running"), Json::array());
  core.state->children.with([](auto& children) {
    children["a"] = ChildHandle{std::nullopt, ServiceState{.service_id = "a", .status = ServiceStatus::Running, .pid = 10, .started_at = "t1"}};
    children["b"] = ChildHandle{std::nullopt, ServiceState{.service_id = "b", .status = ServiceStatus::Running, .pid = 11, .started_at = "t2"}};
  });
  auto running = core.value("list_running");
  ASSERT_EQ(running.size(), 2u);
  for (const auto& s : running) {
    EXPECT_EQ(s["status"], "running");
    EXPECT_TRUE(s.contains("pid") && s.contains("startedAt"));
  }
  core.state->push_log(LogPayload{"a", "hello", "stdout", "t"});
  EXPECT_EQ(core.call("get_recent_logs", R"({"serviceId":"a"})").text,
            R"([{"serviceId":"a","line":"hello","stream":"stdout","timestamp":"t"}])");

  EXPECT_THROW(core.state->children.with([](auto&) { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_EQ(core.error("list_running"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvel
