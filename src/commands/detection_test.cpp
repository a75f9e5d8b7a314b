/*
 * Tests folder detection both by direct calls to detect_at and detect_services and through the
 * core's detect_services command, whose answer is JSON. The tests lay out real files, links and
 * pipes in temporary directories, mainly from Entry values handed to build, and compare what is
 * found with what is expected. RuleTable walks kRuleCases, one folder per rule or edge case, while
 * ports, search paths, permissions and names that are not UTF-8 have tests of their own.
 * Identifiers differ on each call, so they are checked for form and uniqueness and never against
 * fixed values.
 */
#include "commands/detection.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <tuple>

#include "support/uuid.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

using testing::CoreFixture;
using testing::TempDir;

// One entry to create inside the inspected folder.
struct Entry {
  // Decides how build uses data: as the content of a File, as the target of a Link, and not at all
  // for a Dir.
  enum Kind { File, Dir, Link } kind;
  std::string name;
  std::string data;  // file content, or link target (relative to the folder)
};
// The content may be left out because most marker files count by their presence; package.json is
// the one that detection reads.
Entry file(std::string name, std::string content = "") { return {Entry::File, std::move(name), std::move(content)}; }
Entry dir(std::string name) { return {Entry::Dir, std::move(name), ""}; }
Entry link(std::string name, std::string target) { return {Entry::Link, std::move(name), std::move(target)}; }

// Creates the entries in the order given, along with the parent folders they need, so
// "frontend/package.json" makes frontend too. A link target is stored as written and need not
// exist, which is how the dangling links are made.
void build(const fs::path& folder, const std::vector<Entry>& entries) {
  fs::create_directories(folder);
  for (const auto& e : entries) {
    const fs::path p = folder / e.name;
    fs::create_directories(p.parent_path());
    switch (e.kind) {
      // The stream is a temporary that closes at the end of the statement, so the content is
      // written out before detection reads the file.
      case Entry::File: std::ofstream(p, std::ios::binary) << e.data; break;
      case Entry::Dir: fs::create_directories(p); break;
      case Entry::Link: fs::create_symlink(e.data, p); break;
    }
  }
}

using Found = std::tuple<std::string, std::string, std::optional<uint16_t>>;  // name, command, port

// Passed to detect_at as the label, and expected as the name of a service whose rule gives none.
// It is copied into kRuleCases at start-up, so it must stay defined above that table: globals of
// one file are initialised in the order of their definitions.
const std::string kLabel = "shop/api";

// One folder and the services it must give, in group order. An empty expected list means nothing
// may be found.
struct RuleCase {
  const char* title;
  std::vector<Entry> entries;
  std::vector<Found> expected;
};

// An optional without a value: the service expected carries no port.
const std::optional<uint16_t> none;

// Several cases with an unusable package.json add a second marker file, whose service must still
// be found; this shows that only the Node rule was silenced. "strapi only as a peer" lists a dev
// script but expects "npm run develop", since the framework fixes the script. In "later duplicate
// member wins" the second dependencies object replaces the first whole, so vite is gone and next
// is found.
const std::vector<RuleCase> kRuleCases = {
    {"nothing known", {file("README.md", "# hi"), file("compose.yml"), file("Dockerfile")}, {}},
    {"one service per group, in group order",
     {file("manage.py"), file("Cargo.toml"), file("docker-compose.yml"),
      file("package.json", R"({"dependencies":{"vite":"^5"},"scripts":{"dev":"vite"}})")},
     {{"Frontend (Vite)", "npm run dev", 5173}, {"Docker", "docker compose up", none}, {"Rust", "cargo run", none},
      {"Django", "python manage.py runserver", 8000}}},
    {"next wins over vite", {file("package.json", R"({"devDependencies":{"vite":"5"},"dependencies":{"next":"14"}})")},
     {{"Frontend (Next.js)", "npm run dev", 3000}}},
    {"vite wins over strapi", {file("package.json", R"({"peerDependencies":{"@strapi/strapi":"4","vite":"5"}})")},
     {{"Frontend (Vite)", "npm run dev", 5173}}},
    {"strapi only as a peer", {file("package.json", R"({"peerDependencies":{"@strapi/strapi":"4"},"scripts":{"dev":"x"}})")},
     {{"Strapi", "npm run develop", 1337}}},
    {"names match exactly",
     {file("package.json", R"({"dependencies":{"next-auth":"1","Vite":"1","@strapi/strapi-utils":"1"},"scripts":{"start":"node ."}})")},
     {{kLabel, "npm start", none}}},
    {"dev before start, values ignored", {file("package.json", R"({"scripts":{"start":"a","dev":null}})")},
     {{kLabel, "npm run dev", none}}},
    {"dependency members of the wrong type", {file("package.json", R"({"dependencies":["next"],"devDependencies":"vite","scripts":["dev"]})")},
     {}},
    {"no dependency and no script", {file("package.json", R"({"name":"x","scripts":{"build":"tsc"}})")}, {}},
    {"later duplicate member wins", {file("package.json", R"({"dependencies":{"vite":"1"},"dependencies":{"next":"1"}})")},
     {{"Frontend (Next.js)", "npm run dev", 3000}}},
    {"trailing white space", {file("package.json", "\n {\"scripts\":{\"dev\":\"x\"}} \r\n\t")}, {{kLabel, "npm run dev", none}}},
    {"top-level array", {file("package.json", R"([{"dependencies":{"next":"1"}}])"), file("Cargo.toml")}, {{"Rust", "cargo run", none}}},
    {"syntax error", {file("package.json", R"({"dependencies":{"next":"1"},})"), file("Cargo.toml")}, {{"Rust", "cargo run", none}}},
    {"trailing garbage", {file("package.json", R"({"scripts":{"dev":"x"}} x)"), file("docker-compose.yaml")},
     {{"Docker", "docker compose up", none}}},
    {"two values", {file("package.json", R"({"scripts":{"dev":"x"}} {})")}, {}},
    {"not UTF-8", {file("package.json", "{\"scripts\":{\"dev\":\"caf\xE9\"}}"), file("manage.py")},
     {{"Django", "python manage.py runserver", 8000}}},
    {"byte-order mark", {file("package.json", "\xEF\xBB\xBF{\"scripts\":{\"dev\":\"x\"}}")}, {}},
    {"package.json is a directory", {dir("package.json"), file("Cargo.toml")}, {{"Rust", "cargo run", none}}},
    {"package.json is a link to a file", {file("real.json", R"({"dependencies":{"next":"1"}})"), link("package.json", "real.json")},
     {{"Frontend (Next.js)", "npm run dev", 3000}}},
    {"both compose names", {file("docker-compose.yml"), file("docker-compose.yaml")}, {{"Docker", "docker compose up", none}}},
    {"Cargo.toml is a directory", {dir("Cargo.toml")}, {{"Rust", "cargo run", none}}},
    {"Cargo.toml is a dangling link", {link("Cargo.toml", "missing.toml"), link("docker-compose.yml", "gone")}, {}},
    {"Cargo.toml links to a file", {file("x.toml"), link("Cargo.toml", "x.toml")}, {{"Rust", "cargo run", none}}},
    {"main.py alone", {file("main.py")}, {}},
    {"pyproject.toml alone", {file("pyproject.toml")}, {}},
    {"pyproject.toml and main.py", {file("pyproject.toml"), file("main.py")}, {{"Python", "python main.py", none}}},
    {"manage.py beats the plain Python rule", {file("pyproject.toml"), file("main.py"), file("manage.py")},
     {{"Django", "python manage.py runserver", 8000}}},
};

// The port a server takes is the one its script names, when it names one.
TEST(DetectAt, ScriptsThatNameTheirPort) {
  // Cases without a usable port fail for different reasons: $PORT and tsconfig.json are not
  // digits, 8080:80 holds a colon, 99999 is above 65535, 0 is refused, a last --port has no word
  // after it, and a list is not text. The case with "vite --port 3333" under start keeps 5173,
  // because the Vite row runs dev and so only dev is searched.
  const struct {
    const char* package;
    Found expected;
  } cases[] = {
      {R"({"devDependencies":{"vite":"5"},"scripts":{"dev":"vite --port 3333"}})", {"Frontend (Vite)", "npm run dev", 3333}},
      {R"({"dependencies":{"next":"14"},"scripts":{"dev":"next dev -p 4000"}})", {"Frontend (Next.js)", "npm run dev", 4000}},
      {R"({"dependencies":{"next":"14"},"scripts":{"dev":"next dev --turbopack --port=4100"}})", {"Frontend (Next.js)", "npm run dev", 4100}},
      {R"({"dependencies":{"@strapi/strapi":"4"},"scripts":{"develop":"PORT=1400 strapi develop"}})", {"Strapi", "npm run develop", 1400}},
      {R"({"scripts":{"dev":"PORT=8080 node server.js"}})", {kLabel, "npm run dev", 8080}},
      {R"({"scripts":{"start":"node server.js --port=5000"}})", {kLabel, "npm start", 5000}},
      {R"({"scripts":{"dev":"cross-env PORT='8081' nodemon app.js"}})", {kLabel, "npm run dev", 8081}},
      {R"({"scripts":{"dev":"npm run build && http-server dist -p 9000"}})", {kLabel, "npm run dev", 9000}},
      // Names that only look like a port leave the stack's own, or none.
      {R"({"devDependencies":{"vite":"5"},"scripts":{"dev":"vite --port $PORT"}})", {"Frontend (Vite)", "npm run dev", 5173}},
      {R"({"devDependencies":{"vite":"5"},"scripts":{"start":"vite --port 3333"}})", {"Frontend (Vite)", "npm run dev", 5173}},
      {R"({"scripts":{"dev":"tsc -p tsconfig.json && node out/main.js"}})", {kLabel, "npm run dev", none}},
      {R"({"scripts":{"dev":"docker run -p 8080:80 web"}})", {kLabel, "npm run dev", none}},
      {R"({"scripts":{"dev":"PORT=99999 node app.js"}})", {kLabel, "npm run dev", none}},
      {R"({"scripts":{"dev":"PORT=0 node app.js"}})", {kLabel, "npm run dev", none}},
      {R"({"scripts":{"dev":"node app.js --port"}})", {kLabel, "npm run dev", none}},
      {R"({"scripts":{"dev":["vite","--port","3333"]}})", {kLabel, "npm run dev", none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    // A new folder for each case, so that no package.json is left over from the one before.
    TempDir tmp;
    build(tmp.path(), {file("package.json", c.package)});
    std::vector<Service> out;
    detect_at(tmp.path(), kLabel, out);
    // An ASSERT, because the next line reads out[0], which an empty vector does not have.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Found(out[0].name, out[0].command, out[0].port), c.expected);
  }
}

// Debian and Ubuntu have no `python` unless a package adds one: a Python service then runs with
// `python3`.
TEST(DetectServices, PythonCommandFitsTheSearchPath) {
  TempDir tmp;
  build(tmp / "site", {file("manage.py")});
  build(tmp / "tool", {file("pyproject.toml"), file("main.py")});
  // Puts an executable script into bin/{dir} and returns that folder, ready to be used as a search
  // path entry.
  const auto program = [&](const std::string& dir, const std::string& name) {
    const fs::path path = tmp.write("bin/" + dir + "/" + name, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return (tmp / "bin" / dir).string();
  };
  // Both calls use the same folder, so it appears twice in the path. It holds both programs, and
  // python must then be preferred to python3.
  const std::string both = program("both", "python") + ":" + program("both", "python3");
  const std::string only3 = program("only3", "python3");
  const std::string only2 = program("only2", "python");
  // Exists but holds no program. On its own it must give the default python; put before only3 it
  // shows that the search goes on to the next folder.
  const std::string empty = (tmp / "bin" / "empty").string();
  fs::create_directories(empty);
  const struct {
    std::string search_path;
    const char* python;
  } cases[] = {
      {both, "python"}, {only3, "python3"}, {only2, "python"}, {empty, "python"}, {empty + ":" + only3, "python3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search_path);
    // Each search path is tried on a Django folder and on a plain Python one, since both rules
    // build their command from the program chosen by detection_host.
    const auto site = detect_services((tmp / "site").string(), c.search_path);
    ASSERT_TRUE(site.ok());
    ASSERT_EQ(site->services.size(), 1u);
    EXPECT_EQ(site->services[0].command, std::string(c.python) + " manage.py runserver");
    const auto tool = detect_services((tmp / "tool").string(), c.search_path);
    ASSERT_TRUE(tool.ok());
    ASSERT_EQ(tool->services.size(), 1u);
    EXPECT_EQ(tool->services[0].command, std::string(c.python) + " main.py");
  }
}

TEST(DetectAt, RuleTable) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.title);
    TempDir tmp;
    const fs::path folder = tmp / "shop" / "api";
    build(folder, c.entries);

    // The vector already holds a service, as detect_at must append and leave earlier ones alone.
    // Found services are therefore compared from index 1, and the size is one more than the number
    // expected.
    std::vector<Service> out{make_service("kept", "true", "other", tmp.path(), std::nullopt)};
    // No host is passed, so the default applies and the commands say python whatever is installed
    // on the test machine.
    detect_at(folder, kLabel, out);
    ASSERT_EQ(out.size(), c.expected.size() + 1);
    EXPECT_EQ(out[0].name, "kept");

    // Starts with the identifier of the service already there, so that a repeat of it is caught
    // too. insert reports false in second for an identifier seen before.
    std::set<std::string> ids{out[0].id};
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Service& s = out[i + 1];
      EXPECT_EQ(Found(s.name, s.command, s.port), c.expected[i]) << "service " << i;
      EXPECT_EQ(s.cwd, folder.string());
      EXPECT_EQ(s.folder_label, kLabel);
      EXPECT_FALSE(s.env.has_value());
      EXPECT_TRUE(s.enabled);
      EXPECT_TRUE(is_uuid_v4(s.id)) << s.id;
      EXPECT_TRUE(ids.insert(s.id).second) << "repeated id " << s.id;
    }
  }
}

// Gives the names in the order found. The label "x" would appear among them only for a row without
// a name of its own.
std::vector<std::string> detected_names(const fs::path& folder) {
  std::vector<Service> out;
  detect_at(folder, "x", out);
  std::vector<std::string> names;
  for (const auto& s : out) names.push_back(s.name);
  return names;
}

TEST(DetectAt, PackageJsonPipeNeitherBlocksNorCounts) {
  TempDir tmp;
  build(tmp.path(), {file("Cargo.toml")});
  // Nothing ever opens this pipe for writing, so a blocking open would hang the test.
  // read_regular_file must get past the open and then refuse the pipe by its type.
  ASSERT_EQ(mkfifo((tmp / "package.json").c_str(), 0600), 0);
  EXPECT_EQ(detected_names(tmp.path()), std::vector<std::string>{"Rust"});
}

TEST(DetectAt, UnreadablePackageJsonSwitchesOnlyItsRuleOff) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir tmp;
  build(tmp.path(), {file("package.json", R"({"dependencies":{"next":"1"}})"), file("Cargo.toml")});
  // Taken away only after build has written the file. Its content would match the Next.js rule, so
  // finding Rust alone shows that the failed open gave no service and did not stop the later
  // rules.
  fs::permissions(tmp / "package.json", fs::perms::none);
  EXPECT_EQ(detected_names(tmp.path()), std::vector<std::string>{"Rust"});
}

TEST(DetectAt, NonUtf8FolderGivesLossyCwd) {
  TempDir tmp;
  // The byte E9 starts a three-byte sequence in UTF-8, but nothing follows it here, so it is
  // invalid. It must come back as U+FFFD, whose bytes are EF BF BD.
  const fs::path folder = tmp / "caf\xE9";
  build(folder, {file("Cargo.toml")});
  std::vector<Service> out;
  detect_at(folder, "café", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cwd, (tmp.path().string() + "/caf\xEF\xBF\xBD"));
  EXPECT_EQ(out[0].folder_label, "café");

  // Above, the label was given and came back unchanged; here it is derived from the path, so the
  // invalid byte must be replaced in it as well.
  const auto result = detect_services(folder.string(), "");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->folder_label, "caf\xEF\xBF\xBD");
}

// Goes through the core's command, so the JSON field names, the fields left out and the error
// texts are tested too. GoogleTest builds a new fixture for each test, so no folder or core is
// shared between them.
class DetectServicesCommand : public ::testing::Test {
 protected:
  TempDir tmp;
  CoreFixture core;

  // Built with dump rather than by joining strings, so a quote or backslash in the path is
  // escaped.
  static std::string args(const std::string& path) { return Json{{"path", path}}.dump(); }
  Json detect(const std::string& path) { return core.value("detect_services", args(path)); }
  static std::vector<std::string> column(const Json& result, const char* key) {
    std::vector<std::string> values;
    for (const auto& s : result["services"]) values.push_back(s.value(key, std::string("<none>")));
    return values;
  }
};

TEST_F(DetectServicesCommand, NotADirectoryNamesThePathAsGiven) {
  tmp.write("notes.txt", "x");
  fs::create_symlink("nowhere", tmp / "dangling");
  const std::string base = tmp.path().string();
  // The message must repeat the path exactly as it was sent: the doubled slash in the second path
  // and the trailing one in the third may not be tidied away.
  for (const std::string& path : {base + "/notes.txt", base + "//notes.txt", base + "/missing/", base + "/dangling", std::string("")}) {
    EXPECT_EQ(core.error("detect_services", args(path)), path + " is not a directory");
  }
}

TEST_F(DetectServicesCommand, RootAndSubFolderServicesWithTheirLabels) {
  // The root package has a dev script but no framework, so its service takes the label shop as its
  // name. The one in frontend lists vite and no script, yet must still get a command and port
  // 5173.
  build(tmp / "shop", {file("package.json", R"({"scripts":{"dev":"node dev.js"}})"),
                       file("frontend/package.json", R"({"devDependencies":{"vite":"5"}})")});
  const std::string root = (tmp / "shop").string();
  const Json result = detect(root);

  EXPECT_EQ(result["folderLabel"], "shop");
  EXPECT_EQ(result["warnings"], Json::array());
  ASSERT_EQ(result["services"].size(), 2u);
  const Json& first = result["services"][0];
  const Json& second = result["services"][1];
  EXPECT_EQ(first["name"], "shop");
  EXPECT_EQ(first["command"], "npm run dev");
  EXPECT_EQ(first["cwd"], root);
  EXPECT_EQ(first["folderLabel"], "shop");
  // A value that is not set is left out of the JSON, not written as null.
  EXPECT_FALSE(first.contains("port"));
  EXPECT_FALSE(first.contains("env"));
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(second["name"], "Frontend (Vite)");
  EXPECT_EQ(second["cwd"], root + "/frontend");
  EXPECT_EQ(second["folderLabel"], "shop/frontend");
  EXPECT_EQ(second["port"], 5173);
  // The answer must read back as the record the page will send to the project commands.
  EXPECT_TRUE(read_detection(result).ok());
}

TEST_F(DetectServicesCommand, RootLabel) {
  // The only marker lies in web, so the single service shows how a sub-folder's label is built on
  // the root's.
  build(tmp / "shop" / "web", {file("Cargo.toml")});
  const std::string base = tmp.path().string();
  // Extra slashes and a final "." do not change the label. A path ending in ".." names no folder
  // by its last component, so the whole path is the label, and the service's label becomes that
  // path with "/web" added.
  const struct {
    std::string path;
    std::string label;
  } cases[] = {
      {base + "/shop", "shop"},
      {base + "/shop///", "shop"},
      {base + "/shop/.", "shop"},
      {base + "/shop/web/..", base + "/shop/web/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json result = detect(c.path);
    EXPECT_EQ(result["folderLabel"], c.label);
    ASSERT_EQ(result["services"].size(), 1u);
    EXPECT_EQ(result["services"][0]["folderLabel"], c.label + "/web");
  }
}

TEST_F(DetectServicesCommand, SubFoldersInFixedOrderOneLevelDeep) {
  // Target of the backend link, outside the inspected tree. The link must be followed, while cwd
  // keeps the path through the link and not the target's.
  TempDir elsewhere;
  build(elsewhere.path(), {file("Cargo.toml")});
  // Several entries must give nothing: API differs in case from api, services is not a known
  // sub-folder, client has its marker one level too deep, server is a file and frontend is a
  // dangling link.
  build(tmp / "app", {file("web/Cargo.toml"), file("api/Cargo.toml"), file("API/manage.py"), file("services/Cargo.toml"),
                      file("client/nested/Cargo.toml"), file("server", "not a folder"), link("frontend", "gone"),
                      link("backend", elsewhere.path().string()), file("Cargo.toml")});
  const std::string root = (tmp / "app").string();
  const Json result = detect(root);

  // The order is that of kSubFolders and not of creation: web is created first and comes last.
  EXPECT_EQ(column(result, "folderLabel"), (std::vector<std::string>{"app", "app/backend", "app/api", "app/web"}));
  EXPECT_EQ(column(result, "cwd"), (std::vector<std::string>{root, root + "/backend", root + "/api", root + "/web"}));
  EXPECT_EQ(column(result, "name"), std::vector<std::string>(4, "Rust"));
}

TEST_F(DetectServicesCommand, MissingEnvWarningOnlyForTheDroppedFolder) {
  // Only presence is tested, so a directory named .env.example warns as well. One inside backend
  // does not, because the check looks at the dropped folder alone.
  const struct {
    const char* title;
    std::vector<Entry> entries;
    bool warned;
  } cases[] = {
      {"example only", {file(".env.example", "A=1")}, true},
      {"example is a directory", {dir(".env.example")}, true},
      {"both present", {file(".env.example", "A=1"), file(".env", "A=2")}, false},
      {"in backend only", {file("backend/.env.example", "A=1")}, false},
      {"neither", {file("backend/.env")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir folder;
    build(folder.path(), c.entries);
    const Json result = detect(folder.path().string());
    EXPECT_EQ(result["warnings"],
              c.warned ? Json::array({"Missing .env file (.env.example exists)"}) : Json::array());
  }
}

TEST_F(DetectServicesCommand, EmptyFolder) {
  fs::create_directory(tmp / "blank");
  // The whole answer is compared, so empty lists must be written as [] and an extra member would
  // fail the test.
  EXPECT_EQ(detect((tmp / "blank").string()), Json::parse(R"({"folderLabel":"blank","services":[],"warnings":[]})"));
}

TEST_F(DetectServicesCommand, EachCallMakesNewIdentifiers) {
  build(tmp / "mono", {file("docker-compose.yml"), file("server/manage.py")});
  const Json first = detect((tmp / "mono").string());
  const Json second = detect((tmp / "mono").string());
  ASSERT_EQ(first["services"].size(), 2u);
  ASSERT_EQ(second["services"].size(), 2u);
  std::set<std::string> ids;
  // The folder is unchanged between the calls and the rule order is fixed, so services can be
  // paired by index. With the identifiers removed, each pair must agree in all other fields.
  for (size_t i = 0; i < 2; ++i) {
    // Copies, because the identifier is erased below and the answers are const.
    Json a = first["services"][i];
    Json b = second["services"][i];
    ids.insert(a["id"].get<std::string>());
    ids.insert(b["id"].get<std::string>());
    a.erase("id");
    b.erase("id");
    EXPECT_EQ(a, b);
  }
  // Two services in each of two answers make four identifiers; a smaller set would mean that one
  // was used again.
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace corvel
