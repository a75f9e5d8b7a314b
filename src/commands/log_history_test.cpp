// What services print, kept on disk by the core: real children, real files, and a second core
// on the same home standing for the program started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "service_fixture.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::CoreSetup;
using testing::Event;
using testing::file_text;
using testing::ServiceFixture;

class LogHistory : public ServiceFixture {
 protected:
  LogHistory() : ServiceFixture(CoreSetup{.log_rotate_at = 2000}) {}

  fs::path logs() const { return home.path() / ".local/state/Corvel/logs"; }

  Json history(CoreFixture& at, const std::string& id, const std::string& more = "") {
    return at.value("get_log_history", R"({"serviceId":")" + id + "\"" + more + "}");
  }

  // The lines of the file's form, without their time stamps.
  std::vector<std::string> file_lines(const std::string& id) {
    core.ctx.log_files->flush();
    std::vector<std::string> out;
    std::istringstream in(file_text(logs() / (id + ".log")));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

  void wait_final(const std::string& id, size_t statuses) {
    const auto states = wait_statuses(id, statuses);
    ASSERT_EQ(states.size(), statuses);
  }
};

TEST_F(LogHistory, ACrashedRunIsKeptWithItsStartAndEndAndTellsTheProgramStartedAgain) {
  const auto id = add("echo one; echo two >&2; printf '\\033[1mbold\\033[0m\\n'; exit 3");
  start(id);
  wait_final(id, 2);
  // The two streams are read apart: their lines keep their order only within each.
  auto lines = file_lines(id);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "run run started: echo one; echo two >&2; printf '\\033[1mbold\\033[0m\\n'; exit 3");
  EXPECT_EQ(lines.back(), "run run ended: exited with code 3");
  std::sort(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
            (std::vector<std::string>{"err two", "out \x1b[1mbold\x1b[0m", "out one"}));
  const Json page = history(core, id);
  ASSERT_EQ(page["lines"].size(), 5u);
  EXPECT_EQ(page["lines"][0]["stream"], "run");
  for (const auto& l : page["lines"]) {
    if (l["line"] == "two") {
      EXPECT_EQ(l, (Json{{"serviceId", id}, {"line", "two"}, {"stream", "stderr"}, {"timestamp", l["timestamp"]}}));
      EXPECT_TRUE(l["timestamp"].get<std::string>().ends_with("+00:00"));
    }
  }
  EXPECT_EQ(page["lines"][4]["line"], "run ended: exited with code 3");
  EXPECT_TRUE(page["before"].is_null());
  EXPECT_EQ(history(core, "nobody"), Json::parse(R"({"lines":[],"before":null})"));

  // The program again, on the same home: the run is still there, and so is how it ended.
  CoreFixture again{CoreSetup{.home = home.path()}};
  EXPECT_EQ(history(again, id), page);
  const Json states = again.value("list_service_states");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["serviceId"], id);
  EXPECT_EQ(states[0]["status"], "crashed");
  EXPECT_EQ(states[0]["exitCode"], 3);
}

TEST_F(LogHistory, PagesGoBackAcrossTheRotatedFileAndAcrossAProgramRestart) {
  const auto id = add("for i in $(seq 1 150); do echo \"line $i\"; done");
  start(id);
  wait_final(id, 2);
  core.ctx.log_files->flush();
  ASSERT_TRUE(fs::exists(logs() / (id + ".1.log"))) << "2000 bytes were passed";
  // The newest 40 lines, then pages of 40 before them from a program started again.
  const Json newest = history(core, id, R"(,"limit":40)");
  ASSERT_EQ(newest["lines"].size(), 40u);
  EXPECT_EQ(newest["lines"][39]["line"], "run ended: exited with code 0");
  CoreFixture again{CoreSetup{.home = home.path()}};
  std::vector<std::string> read;
  for (const auto& l : newest["lines"]) read.push_back(l["line"]);
  Json before = newest["before"];
  for (int pages = 0; !before.is_null() && pages < 20; ++pages) {
    const Json page = history(again, id, R"(,"limit":40,"before":)" + before.dump());
    std::vector<std::string> got;
    for (const auto& l : page["lines"]) got.push_back(l["line"]);
    read.insert(read.begin(), got.begin(), got.end());
    before = page["before"];
  }
  EXPECT_TRUE(before.is_null());
  // Gapless and in order up to the end of the run.
  // Every line of both files, whatever share of them the batches put in each.
  const auto lines_in = [&](const std::string& name) {
    const std::string text = file_text(logs() / name);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  ASSERT_GT(lines_in(id + ".1.log"), 0u);
  ASSERT_EQ(read.size(), lines_in(id + ".1.log") + lines_in(id + ".log"));
  ASSERT_GT(read.size(), 40u);
  for (size_t i = 0; i + 1 < read.size(); ++i) {
    const auto number = [](const std::string& l) { return l.starts_with("line ") ? std::stoi(l.substr(5)) : -1; };
    if (number(read[i + 1]) > 0) {
      EXPECT_EQ(number(read[i + 1]), number(read[i]) + 1) << read[i];
    }
  }
  // Pages are bounded however many are asked for.
  EXPECT_EQ(history(core, id, R"(,"limit":0)")["lines"].size(), 1u);
  EXPECT_EQ(core.error("get_log_history", R"({"serviceId":")" + id + R"(","limit":-1})"),
            "invalid args `limit` for command `get_log_history`: invalid value: integer `-1`, expected u32");
}

TEST_F(LogHistory, DeletingAServiceOrItsProjectDeletesItsFilesAndClearingEmptiesItsLog) {
  const auto a = add("echo a");
  const auto b = add("echo b");
  const auto c = add("echo c");
  for (const auto& id : {a, b, c}) {
    start(id);
    wait_final(id, 2);
    core.ctx.log_files->flush();
    ASSERT_TRUE(fs::exists(logs() / (id + ".log")));
  }
  EXPECT_EQ(core.value("clear_log", R"({"serviceId":")" + c + R"("})"), Json(nullptr));
  EXPECT_FALSE(fs::exists(logs() / (c + ".log")));
  EXPECT_TRUE(core.value("get_recent_logs", R"({"serviceId":")" + c + R"("})").empty());
  EXPECT_EQ(history(core, c), Json::parse(R"({"lines":[],"before":null})"));
  EXPECT_EQ(core.error("clear_log", R"({"serviceId":"nobody"})"), "service nobody not found");

  // b taken out of the project.
  Project project{project_id, "p", std::nullopt, {stored[0], stored[2]}, "t"};
  core.value("update_project", Json{{"project", Json::parse(to_compact(project))}}.dump());
  EXPECT_TRUE(fs::exists(logs() / (a + ".log")));
  EXPECT_FALSE(fs::exists(logs() / (b + ".log")));
  core.value("delete_project", R"({"projectId":")" + project_id + R"("})");
  EXPECT_FALSE(fs::exists(logs() / (a + ".log")));
}

TEST_F(LogHistory, ALogFolderThatCannotBeWrittenCostsNoLineAndSaysSoOncePerRun) {
  // A file where the folder should be.
  fs::create_directories(logs().parent_path());
  std::ofstream(logs()) << "in the way";
  const auto id = add("for i in 1 2 3; do echo \"line $i\"; done");
  for (size_t run = 1; run <= 2; ++run) {
    start(id);
    wait_final(id, 2 * run);
  }
  // The files are written on a thread of their own: the notice may come after the run's end.
  core.sink->wait_for([&](const std::vector<Event>& events) {
    size_t notices = 0;
    for (const auto& e : about(events, id, "service-log")) notices += e.payload["stream"] == "notice";
    return notices >= 2;
  });
  std::vector<std::string> said, notices;
  for (const auto& e : events_of(id, "service-log"))
    (e.payload["stream"] == "notice" ? notices : said).push_back(e.payload["line"]);
  EXPECT_EQ(said, (std::vector<std::string>{"line 1", "line 2", "line 3", "line 1", "line 2", "line 3"}));
  EXPECT_EQ(notices, std::vector<std::string>(2, "Log file could not be written: Not a directory (os error 20)"));
  EXPECT_EQ(core.value("get_recent_logs", R"({"serviceId":")" + id + R"("})").size(), 8u);
  EXPECT_EQ(history(core, id), Json::parse(R"({"lines":[],"before":null})"));
}

TEST_F(LogHistory, ARefusedStartIsKeptAsARunNotStarted) {
  const auto id = add("echo never");
  stored.back().env_files = std::vector<std::string>{"missing.env"};
  save();
  const std::string refusal = core.error("start_service", R"({"serviceId":")" + id + R"("})");
  EXPECT_EQ(file_lines(id), std::vector<std::string>{"run run not started: " + refusal});
  // It tells no end of a run: the program started again knows no state of it.
  CoreFixture again{CoreSetup{.home = home.path()}};
  EXPECT_TRUE(again.value("list_service_states").empty());
}

}  // namespace
}  // namespace corvel
