/*
 * Sends the project commands through a core with a temporary home and compares the replies with
 * what list_projects and the raw store file then hold. Most tests begin with create, which sends
 * one fixed detection of two services, and then alter the JSON it answered. Refused commands are
 * checked against the file's text from before, since a failure must leave the store untouched. The
 * last test sends many creates at once to show that none is lost.
 */
#include "commands/projects.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "support/uuid.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

using testing::CoreFixture;
using testing::TempDir;

// The delimiter J is needed because the warning ends in a parenthesis and a quote, which would
// close a plain raw string. One service has a port and one has none, so both forms are stored and
// read back.
const char* kDetection = R"J({"folderLabel":"shop","services":[
  {"id":"11111111-1111-4111-8111-111111111111","name":"shop","command":"npm run dev","cwd":"/w/shop","folderLabel":"shop","enabled":true},
  {"id":"22222222-2222-4222-8222-222222222222","name":"Rust","command":"cargo run","cwd":"/w/shop/api","folderLabel":"shop/api","port":8000,"enabled":true}],
  "warnings":["Missing .env file (.env.example exists)"]})J";

class ProjectCommands : public ::testing::Test {
 protected:
  TempDir home;
  CoreFixture core{{.home = home.path(), .env = {}}};
  fs::path db() const { return home / ".config/Corvel/db.json"; }
  // The raw text of the store file, so tests can compare it byte by byte. Without a file it is
  // empty.
  std::string stored() const {
    std::ifstream in(db());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Json create() { return core.value("create_project_from_detection", std::string(R"({"detection":)") + kDetection + "}"); }
};

TEST_F(ProjectCommands, FreshInstallListsNothingAndCreatesNoFile) {
  EXPECT_EQ(core.value("list_projects"), Json::array());
  // Listing must not write: even the directory above the store is still missing afterwards.
  EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST_F(ProjectCommands, CreateKeepsDetectedServicesAndAppends) {
  const Json first = create();
  EXPECT_TRUE(is_uuid_v4(first["id"].get<std::string>()));
  EXPECT_EQ(first["name"], "shop");
  EXPECT_FALSE(first.contains("color"));
  EXPECT_FALSE(first.contains("warnings"));
  EXPECT_EQ(first["services"], Json::parse(kDetection)["services"]);
  const Json second = create();
  EXPECT_NE(first["id"], second["id"]);
  // Two projects from one detection differ in their own id but share the ids of their services.
  EXPECT_EQ(second["services"][0]["id"], first["services"][0]["id"]);

  const Json listed = core.value("list_projects");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], first);
  EXPECT_EQ(listed[1], second);
  // The store is written with line breaks and an indent of two spaces per level.
  EXPECT_EQ(stored().substr(0, 8), "[\n  {\n  ");

  const Json empty = core.value("create_project_from_detection", R"({"detection":{"folderLabel":"e","services":[],"warnings":[]}})");
  EXPECT_EQ(empty["services"], Json::array());
}

TEST_F(ProjectCommands, AddFolderAppendsServicesAndAnswersTheWholeProject) {
  const Json project = create();
  const std::string id = project["id"];
  const Json updated = core.value("add_folder_to_project", R"({"projectId":")" + id + R"(","detection":)" + kDetection + "}");
  ASSERT_EQ(updated["services"].size(), 4u);
  // Two services were there and two were added, so index 2 is the first added one. It equals index
  // 0 because the same detection was used again.
  EXPECT_EQ(updated["services"][2], project["services"][0]);
  EXPECT_EQ(updated["name"], project["name"]);
  EXPECT_EQ(updated["createdAt"], project["createdAt"]);
  EXPECT_EQ(core.value("list_projects")[0], updated);
  EXPECT_EQ(core.error("add_folder_to_project", std::string(R"({"projectId":"nope","detection":)") + kDetection + "}"),
            "project nope not found");
}

// The project updated is the middle one of three, so finding it at index 1 afterwards proves that
// its place was kept.
TEST_F(ProjectCommands, UpdateReplacesTheWholeRecordInPlace) {
  create();
  Json project = create();
  create();
  project["name"] = "Renamed";
  project["color"] = "#ff0000";
  // Even the creation time is taken from the caller: the update replaces the record as a whole and
  // keeps no old field.
  project["createdAt"] = "2020-01-01T00:00:00+00:00";
  project["services"].erase(0);
  EXPECT_TRUE(core.value("update_project", R"({"project":)" + project.dump() + "}").is_null());
  EXPECT_EQ(core.value("list_projects")[1], project);

  Json stranger = project;
  stranger["id"] = "ABC";
  const std::string before = stored();
  EXPECT_EQ(core.error("update_project", R"({"project":)" + stranger.dump() + "}"), "project ABC not found");
  EXPECT_EQ(stored(), before);
}

// A project of four services: db and api with ports, web and tasks without.
Json dependent_project(Json project) {
  const auto service = [](const char* id, const char* name, std::optional<int> port) {
    Json s = {{"id", id}, {"name", name}, {"command", "true"}, {"cwd", "/w"}};
    // The key is left out when there is no port, so that the project read back can be compared
    // with the one sent.
    if (port) s["port"] = *port;
    s["enabled"] = true;
    return s;
  };
  project["services"] = Json::array({service("d", "db", 5432), service("a", "api", 4000), service("w", "web", std::nullopt),
                                      service("t", "tasks", std::nullopt)});
  return project;
}

TEST_F(ProjectCommands, UpdateRefusesDependenciesAndReadyChecksThatCannotHold) {
  const Json created = create();
  // In the circle of three, db waits for api, api for web and web for db. tasks waits for db but
  // nothing waits for tasks, so the refusal does not name it.
  const struct {
    const char* name;
    std::function<void(Json&)> change;  // on the services d, a, w, t
    const char* refusal;                // empty: kept
  } cases[] = {
      {"outside the project", [](Json& s) { s[2]["dependsOn"] = {"nope"}; }, "web depends on a service that is not in this project"},
      {"itself", [](Json& s) { s[1]["dependsOn"] = {"a"}; }, "api depends on itself"},
      {"two in a circle", [](Json& s) { s[0]["dependsOn"] = {"a"}; s[1]["dependsOn"] = {"d"}; },
       "db and api depend on each other in a circle"},
      {"three in a circle",
       [](Json& s) { s[0]["dependsOn"] = {"a"}; s[1]["dependsOn"] = {"w"}; s[2]["dependsOn"] = {"d"}; s[3]["dependsOn"] = {"d"}; },
       "db, api and web depend on each other in a circle"},
      {"a broken pattern", [](Json& s) { s[1]["readyWhen"] = {{"kind", "log-line"}, {"pattern", "ready ("}}; },
       "The ready pattern of api is not valid: "},
      {"http without a port", [](Json& s) { s[2]["readyWhen"] = {{"kind", "http"}, {"path", "/"}}; },
       "web needs a port for its ready check"},
      {"listening without a port", [](Json& s) { s[2]["readyWhen"] = {{"kind", "listening"}}; },
       "web needs a port for its ready check"},
      {"a chain with its own checks",
       [](Json& s) {
         s[1]["dependsOn"] = {"d", "t"};
         s[2]["dependsOn"] = {"a"};
         // The check brings its own port, so web passes without one, unlike in the case before.
         s[2]["readyWhen"] = {{"kind", "listening"}, {"port", 3000}};
         s[3]["readyWhen"] = {{"kind", "completed"}};
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts from the same created project and keeps its id, so a change made for one
    // case does not carry over to the next.
    Json project = dependent_project(created);
    c.change(project["services"]);
    const std::string before = stored();
    const auto reply = core.call("update_project", R"({"project":)" + project.dump() + "}");
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(reply.ok) << c.name << ": " << reply.text;
      EXPECT_EQ(core.value("list_projects")[0], project) << c.name;
    } else {
      EXPECT_FALSE(reply.ok) << c.name;
      // Only the beginning is compared, since the message for a broken pattern goes on after the
      // colon.
      EXPECT_TRUE(reply.text.starts_with(c.refusal)) << c.name << ": " << reply.text;
      EXPECT_EQ(stored(), before) << c.name << ": the store is left as it was";
    }
  }
}

TEST_F(ProjectCommands, ADeletedServiceIsNoLongerADependency) {
  Json project = dependent_project(create());
  project["services"][1]["dependsOn"] = {"d"};
  project["services"][2]["dependsOn"] = {"a", "d"};
  ASSERT_TRUE(core.value("update_project", R"({"project":)" + project.dump() + "}").is_null());
  project["services"].erase(1);  // api, as the page deletes a service
  // web still lists the deleted a when this is sent. The update is accepted and drops that entry,
  // because the stored project had the service and the new one does not.
  ASSERT_TRUE(core.value("update_project", R"({"project":)" + project.dump() + "}").is_null());
  // With api gone, web has moved from index 2 to 1.
  const Json web = core.value("list_projects")[0]["services"][1];
  EXPECT_EQ(web["name"], "web");
  EXPECT_EQ(web["dependsOn"], Json::array({"d"}));
}

TEST_F(ProjectCommands, DeleteRemovesEveryCopyAndLeavesAnEmptyArray) {
  const Json project = create();
  const std::string id = project["id"];
  // A hand-edited store may hold duplicates.
  Json twice = Json::array({project, project});
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next command reads it.
  std::ofstream(db()) << twice.dump();
  EXPECT_TRUE(core.value("delete_project", R"({"projectId":")" + id + R"("})").is_null());
  // The file stays, holding an empty list; a second delete then finds no such project.
  EXPECT_EQ(stored(), "[]");
  EXPECT_EQ(core.error("delete_project", R"({"projectId":")" + id + R"("})"), "project " + id + " not found");
}

TEST_F(ProjectCommands, BrokenStoreFailsEveryCommandAndIsLeftAlone) {
  fs::create_directories(db().parent_path());
  // Valid JSON, but an object where a list is expected, so the parse error covers the wrong shape
  // too.
  std::ofstream(db()) << "{\"not\":\"a list\"}";
  const std::string message = "failed to parse db file at " + db().string();
  const std::string detection = std::string(R"({"detection":)") + kDetection;
  EXPECT_EQ(core.error("list_projects"), message);
  EXPECT_EQ(core.error("create_project_from_detection", detection + "}"), message);
  EXPECT_EQ(core.error("add_folder_to_project", detection + R"(,"projectId":"p"})"), message);
  // The ids sent here do not exist either. The store's error comes first because the list is read
  // before any project is looked up.
  EXPECT_EQ(core.error("update_project", R"({"project":{"id":"p","name":"n","services":[],"createdAt":"t"}})"), message);
  EXPECT_EQ(core.error("delete_project", R"({"projectId":"p"})"), message);
  EXPECT_EQ(stored(), "{\"not\":\"a list\"}");
}

TEST_F(ProjectCommands, ExtraStoredKeysAreReadAndDroppedOnTheNextWrite) {
  fs::create_directories(db().parent_path());
  std::ofstream(db()) << R"([{"id":"p","name":"n","services":[],"createdAt":"t","pinned":true}])";
  EXPECT_EQ(core.value("list_projects")[0].contains("pinned"), false);
  create();
  // A write saves only the fields that were read into the projects, so the unknown key is lost
  // although the change concerned another project.
  EXPECT_EQ(stored().find("pinned"), std::string::npos);
}

TEST_F(ProjectCommands, ConcurrentChangesAreNeverLost) {
  constexpr int kCreates = 40;
  std::vector<std::future<CommandReply>> replies;
  for (int i = 0; i < kCreates; ++i) {
    // Shared with the callback, which may run after this turn of the loop is over; the promise has
    // to live until then.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(promise->get_future());
    const std::string label = "p" + std::to_string(i);
    core.dispatcher.dispatch("create_project_from_detection",
                             Json::parse(R"({"detection":{"folderLabel":")" + label + R"(","services":[],"warnings":[]}})"),
                             [promise](CommandReply r) { promise->set_value(std::move(r)); });
  }
  // All replies must be in before the list is read, or a create still under way would look like a
  // lost one.
  for (auto& r : replies) ASSERT_TRUE(r.get().ok);
  const Json listed = core.value("list_projects");
  std::set<std::string> names;
  for (const auto& p : listed) names.insert(p["name"].get<std::string>());
  // The labels p0 to p39 are all different, so one create overwriting another would leave fewer
  // than 40 names.
  EXPECT_EQ(names.size(), static_cast<size_t>(kCreates));
}

}  // namespace
}  // namespace corvel
