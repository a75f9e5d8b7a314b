// The environment a service gets from the core, its env files and its own entries, with real
// files and real children.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "commands/child_environment.hpp"
#include "service_fixture.hpp"

using namespace std::chrono_literals;

namespace corvel {
namespace {

using testing::CoreSetup;
using testing::Event;
using testing::ServiceFixture;

// Each test stores one service whose working directory is the temporary home, so a relative env
// file name such as a.env finds what write() put there. The tests then compare two views of the
// same merge: the rows the core lists and the variables a real child prints.
class ServiceEnvironment : public ServiceFixture {
 protected:
  ServiceEnvironment() : ServiceFixture(setup()) {}

  static CoreSetup setup() {
    CoreSetup setup;
    // SHARED is set again by env files and service entries, while ONLY_CORVEL is set here alone,
    // so its value c shows where the core's own environment comes through: as c-x in the first
    // test and as c in the second.
    setup.env = {{"SHARED", "from-corvel"}, {"ONLY_CORVEL", "c"}, {"FORCE_COLOR", std::nullopt}, {"NO_COLOR", std::nullopt}};
    // The first wait of 200 ms leaves the restart test time to rewrite its file, and the cap of 1
    // s with a limit of 3 lets it reach the give-up within its 10 s.
    setup.restart_schedule = RestartSchedule{.first = 200ms, .cap = 1s, .stable_after = 30s, .limit = 3};
    return setup;
  }

  // The stream is a temporary that closes at the end of the statement, so the text can be read by
  // the next call. An existing file is replaced, which the restart test needs.
  void write(const std::string& name, const std::string& text) { std::ofstream(home.path() / name) << text; }

  // Stores the service without starting it. The fields after the constructor call are set one by
  // one, and save() has to come after the push so that the new entry is written too.
  std::string add_with(const std::string& command, std::vector<std::string> files,
                       std::optional<std::map<std::string, std::string>> env = std::nullopt,
                       std::optional<RestartPolicy> restart = std::nullopt) {
    Service s{new_uuid_v4(), "svc", command, home.path().string(), std::nullopt, std::nullopt, std::move(env), true};
    s.env_files = std::move(files);
    s.restart = restart;
    stored.push_back(s);
    save();
    return s.id;
  }

  // Works for a service that is not running: the first test lists without ever starting one.
  Json listing(const std::string& id) { return core.value("get_service_environment", R"({"serviceId":")" + id + R"("})"); }

  // The rows of one name, in the order listed.
  static Json rows_of(const Json& listed, const std::string& name) {
    Json rows = Json::array();
    for (const auto& row : listed)
      if (row["name"] == name) rows.push_back(row);
    return rows;
  }

  // Asks the core for its recent lines and can answer an empty list just after the child ended, so
  // a caller has to poll.
  std::vector<std::string> lines_of(const std::string& id) {
    std::vector<std::string> lines;
    for (const auto& l : core.value("get_recent_logs", R"({"serviceId":")" + id + R"("})")) lines.push_back(l["line"]);
    return lines;
  }

  // The lines said on the bridge: a line is said a moment before the recent lines hold it.
  std::vector<std::string> said_lines(const std::string& id) {
    std::vector<std::string> lines;
    for (const auto& e : events_of(id, "service-log")) lines.push_back(e.payload["line"]);
    return lines;
  }
};

TEST_F(ServiceEnvironment, EachSourceOverridesTheOneBeforeAndTheListSaysWhichWon) {
  // The third line refers to a name that only the core's environment holds: ${ONLY_CORVEL}-x
  // becomes c-x, and the row's source is the file, not corvel.
  write("a.env", "SHARED=from-a\nA_ONLY=a\nFROM_CORVEL=${ONLY_CORVEL}-x\n");
  write("b.env", "export SHARED=from-b\n");
  // One file is given by relative name and one by full path, because the list must give each
  // source as the service wrote it.
  const auto id = add_with("exec sleep 30", {"a.env", (home.path() / "b.env").string()}, std::map<std::string, std::string>{{"SHARED", "from-service"}});
  const Json listed = listing(id);
  const std::string b = (home.path() / "b.env").string();
  // The winner comes first, then the losers from the latest source back to the earliest. The
  // comparison is exact, so it also proves that the winning row carries no overridden key.
  EXPECT_EQ(rows_of(listed, "SHARED"), Json::parse(R"([
    {"name":"SHARED","value":"from-service","source":"service"},
    {"name":"SHARED","value":"from-b","source":")" + b + R"(","overridden":true},
    {"name":"SHARED","value":"from-a","source":"a.env","overridden":true},
    {"name":"SHARED","value":"from-corvel","source":"corvel","overridden":true}])"));
  EXPECT_EQ(rows_of(listed, "FROM_CORVEL"), Json::parse(R"([{"name":"FROM_CORVEL","value":"c-x","source":"a.env"}])"));
  EXPECT_EQ(rows_of(listed, "FORCE_COLOR"), Json::parse(R"([{"name":"FORCE_COLOR","value":"1","source":"corvel"}])"));
  // Sorted by name.
  std::vector<std::string> names;
  for (const auto& row : listed) names.push_back(row["name"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ServiceEnvironment, TheChildGetsWhatTheListSays) {
  // Even an env file cannot make a service pass for another.
  write(".env", "SHARED=from-file\nGREETING=\"hello\\tthere\"\nCORVEL_SERVICE_ID=someone-else\n");
  // The variables are quoted in the shell command, so the tab inside GREETING reaches printf as it
  // is and is not split into words.
  const auto id = add_with(R"(printf '%s|%s|%s|%s\n' "$SHARED" "$GREETING" "$ONLY_CORVEL" "$CORVEL_SERVICE_ID")", {".env"});
  start(id);
  wait_statuses(id, 2);
  std::vector<std::string> lines;
  // Up to 200 tries of 10 ms, about 2 s, since the end of the child can be said before its output
  // is in the recent lines. The assignment in the condition keeps the last answer for the check
  // below.
  for (int i = 0; i < 200 && (lines = lines_of(id)).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lines, std::vector<std::string>{"from-file|hello\tthere|c|" + id});
  // The core's id wins over the file's, against the usual order, and the file's attempt is still
  // listed as overridden.
  EXPECT_EQ(rows_of(listing(id), "CORVEL_SERVICE_ID"), Json::parse(R"([
    {"name":"CORVEL_SERVICE_ID","value":")" + id + R"(","source":"corvel"},
    {"name":"CORVEL_SERVICE_ID","value":"someone-else","source":".env","overridden":true}])"));
}

// The messages are compared whole, so a refusal that quoted the offending line, and with it the
// secret, would fail.
TEST_F(ServiceEnvironment, AFileThatCannotBeUsedRefusesTheStartWithoutAValue) {
  // The second line has no equals sign, hence the :2 in the expected message.
  write("bad.env", "OK=1\nthe-secret-value\n");
  write("open.env", "A=1\nB=\"the-secret-value\n");
  const struct {
    std::vector<std::string> files;
    std::string said;
  } cases[] = {
      {{"missing.env"}, "Cannot read env file missing.env: No such file or directory (os error 2)"},
      {{"bad.env"}, "bad.env:2: expected NAME=value"},
      {{"open.env"}, "open.env:2: a quote is left open"},
      {{"."}, "Cannot read env file .: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Leaves just the current case's service in the project.
    stored.clear();
    const auto id = add_with("echo started", c.files);
    // The start and the listing must refuse with the same text, so the page can explain the
    // failure before anyone tries a start.
    EXPECT_EQ(core.error("start_service", R"({"serviceId":")" + id + R"("})"), c.said);
    EXPECT_EQ(core.error("get_service_environment", R"({"serviceId":")" + id + R"("})"), c.said);
    EXPECT_TRUE(events_of(id).empty()) << "something was said of a start that was refused";
  }
  EXPECT_EQ(core.error("get_service_environment", R"({"serviceId":"nope"})"), "service nope not found");
}

TEST_F(ServiceEnvironment, ARestartReadsTheFilesAgain) {
  write("v.env", "V=one\n");
  // The command exits with 1 each time, so OnCrash keeps bringing it back until the limit is
  // reached.
  const auto id = add_with(R"(echo "V=$V"; exit 1)", {"v.env"}, std::nullopt, RestartPolicy::OnCrash);
  start(id);
  // The first crash waits 200 ms before its restart: time enough to change the file.
  wait_events(id, "service-log", 1);
  write("v.env", "V=two\n");
  wait_events(id, "service-log", 2);
  const auto lines = said_lines(id);
  // An assertion that ends the test, because the next lines index the first two entries.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "V=one");
  EXPECT_EQ(lines[1], "V=two");
  // A file gone before a restart: that restart is one more crash, said as the others are.
  std::filesystem::remove(home.path() / "v.env");
  // The second run crashed as well, so a further start is due and finds no file. Only if that
  // refusal counts as a crash does the service arrive at gaveUp.
  const bool gave_up = core.sink->wait_for([&](const std::vector<Event>& events) {
    for (const auto& e : about(events, id, "service-status"))
      if (e.payload.value("gaveUp", false)) return true;
    return false;
  }, 10s);
  EXPECT_TRUE(gave_up) << "the refused restarts were not counted as crashes";
  EXPECT_EQ(said_lines(id).size(), 2u) << "a restart ran without its env file";
  core.end_every_service();
}

}  // namespace
}  // namespace corvel
