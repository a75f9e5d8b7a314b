/*
 * Checks the folder listing against real directories on disk, first by calling list_folders
 * directly and then through the service table and the routing of page calls. The fixture builds a
 * tree before each of its tests, and tables of cases compare the JSON answer or the exact error
 * text. The last test brings its own core, whose executor is an io_context: the posted listing
 * runs only while the test runs that loop, on the test's own thread.
 */
#include "host/web/host_services.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>

#include "test_support.hpp"

namespace corvel::web {
namespace {

namespace fs = std::filesystem;
using corvel::testing::TempDir;

class WebListFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // "beta" and "Beta" must stay two folders, so the tree needs a case-sensitive file system.
    // They tie once case is folded, which leaves their order to the byte comparison.
    for (const char* name : {"zeta", "Alpha", "beta", "Beta", "_build", "10-ten", "2-two", ".git", "with space"})
      fs::create_directories(root / name);
    root.write("README.md", "x");
    root.write("alpha.txt", "x");
    // The listing follows links: this one counts as a folder under its own name, while the link to
    // a file does not.
    fs::create_directory_symlink(root / "zeta", root / "link-to-zeta");
    fs::create_symlink(root / "README.md", root / "link-to-file");
    // The target is never created, so fstatat fails on this link. The entry must be left out
    // without failing the whole listing.
    fs::create_directory_symlink(root / "gone", root / "dangling");
  }
  std::string at(const std::string& relative) const { return (root.path() / relative).string(); }

  TempDir root;
};

// Digits compare as characters, so "10-ten" comes before "2-two". Upper case folds to lower, so
// "_" (0x5F) sorts before "a" (0x61) and "_build" precedes "Alpha". The one hidden folder is
// ".git".
TEST_F(WebListFolders, ListsVisibleSubFoldersSortedAsAFileBrowserDoes) {
  const auto listed = list_folders(Json{{"path", root.path().string()}}, root.path());
  ASSERT_TRUE(listed) << listed.error();
  // The answer is an OrderedJson; going through text gives a Json that can be compared with the
  // expected one.
  EXPECT_EQ(Json::parse(listed->dump()),
            (Json{{"path", root.path().string()},
                  {"parent", root.path().parent_path().string()},
                  {"folders", {"10-ten", "2-two", "_build", "Alpha", "Beta", "beta", "link-to-zeta", "with space", "zeta"}},
                  {"hiddenFolders", 1}}));
}

// The count is taken before the filter, so it stays 2 whether or not the hidden names are listed.
TEST_F(WebListFolders, HiddenFoldersAreCountedAndListedWhenAsked) {
  fs::create_directories(root / "only-hidden/.config");
  fs::create_directories(root / "only-hidden/.cache");
  const struct {
    Json args;
    Json folders;
    int hidden;
  } cases[] = {
      {{{"path", at("only-hidden")}}, Json::array(), 2},
      {{{"path", at("only-hidden")}, {"showHidden", false}}, Json::array(), 2},
      {{{"path", at("only-hidden")}, {"showHidden", true}}, Json{".cache", ".config"}, 2},
      {{{"path", at("Alpha")}, {"showHidden", true}}, Json::array(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto listed = list_folders(c.args, root.path());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(Json::parse((*listed)["folders"].dump()), c.folders);
    EXPECT_EQ((*listed)["hiddenFolders"], c.hidden);
  }
}

// For "~" nothing follows the tilde and the home path stands alone; "~/zeta" becomes the home path
// plus "/zeta".
TEST_F(WebListFolders, ATypedPathMayStartAtTheHomeFolder) {
  for (const auto& [given, path] : {std::pair<std::string, std::string>{"~", root.path().string()}, {"~/zeta", at("zeta")}}) {
    const auto listed = list_folders(Json{{"path", given}}, root.path());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["path"], path) << given;
  }
  // A name that only starts with a tilde is not the home folder.
  EXPECT_EQ(list_folders(Json{{"path", "~zeta"}}, root.path()).error(), "Not an absolute path: ~zeta");
}

// A trailing "/" or "/." leaves a path without a file name, which is cut back to its parent. "//"
// loses one slash and becomes the root, whose parent is null.
TEST_F(WebListFolders, NormalisesThePathItAnswersFor) {
  const struct {
    std::string given;
    std::string path;
    Json parent;
  } cases[] = {
      {at("zeta") + "/", at("zeta"), root.path().string()},
      {at("beta/../zeta/."), at("zeta"), root.path().string()},
      {"/", "/", nullptr},
      {"//", "/", nullptr},
      {"//" + at("zeta"), at("zeta"), root.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto listed = list_folders(Json{{"path", c.given}}, root.path());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["path"], c.path);
    EXPECT_EQ(Json::parse((*listed)["parent"].dump()), c.parent);
  }
}

// Home is "Alpha" here, not the fixture's root, so the answer proves that the home argument was
// used.
TEST_F(WebListFolders, NullOrAbsentPathMeansTheHomeFolder) {
  fs::create_directories(root / "Alpha/inside");
  for (const Json& args : {Json{{"path", nullptr}}, Json::object()}) {
    const auto listed = list_folders(args, root / "Alpha");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["path"], at("Alpha"));
    EXPECT_EQ(Json::parse((*listed)["folders"].dump()), (Json{"inside"}));
  }
  const auto homeless = list_folders(Json::object(), std::nullopt);
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error(), "Cannot find the home folder");
}

// The relative path and the wrong types are refused before any folder is opened; the missing
// folder and the file are told apart by the errno of opendir. The last case has a good path, so
// only showHidden can cause its error.
TEST_F(WebListFolders, RefusesWhatIsNotAReadableFolder) {
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"path", "relative/dir"}}, "Not an absolute path: relative/dir"},
      {{{"path", at("missing")}}, "No folder at " + at("missing")},
      {{{"path", at("README.md")}}, at("README.md") + " is not a folder"},
      {{{"path", 7}}, "invalid args `path` for command `host_list_folders`: invalid type: integer `7`, expected a string or null"},
      {{{"path", at("zeta")}, {"showHidden", "yes"}},
       "invalid args `showHidden` for command `host_list_folders`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto listed = list_folders(c.args, root.path());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.error);
  }
}

// A core that runs the host's work on a loop of the test's own.
class LoopCore final : public CoreCalls {
 public:
  // The "core: " prefix would show up in the reply if a host call were passed on to the core.
  void dispatch(const std::string& name, Json, ReplyFn reply) const override {
    reply(CommandReply{false, "core: " + name});
  }
  boost::asio::any_io_executor executor() const override { return io.get_executor(); }
  // Mutable because executor() is const but io_context::get_executor() is not.
  mutable boost::asio::io_context io;
};

TEST(WebHostServices, OnlyTheFolderListIsGranted) {
  TempDir home;
  fs::create_directories(home.path() / "project");
  // Declared before the services, which keep a reference to it.
  LoopCore core;
  const std::optional<fs::path> home_folder = home.path();
  const auto services = web_host_services(core, home_folder);
  const auto answer = [&](const std::string& name) {
    std::vector<CommandReply> replies;
    host::route_page_call(core, services, name, Json(nullptr),
                          host::FnReply{[&](CommandReply r) { replies.push_back(std::move(r)); }},
                          host::FnReply::for_core);
    // Once run() has used up its work the context counts as stopped, and a later run() would
    // return at once. Without the restart only the first call could be answered from the loop.
    core.io.restart();
    core.io.run();
    EXPECT_EQ(replies.size(), 1u) << name;
    // A missing reply has already failed the expectation above; this keeps front() off an empty
    // vector.
    return replies.empty() ? CommandReply{} : replies.front();
  };
  const auto listed = answer("host_list_folders");
  ASSERT_TRUE(listed.ok) << listed.text;
  // The arguments were a bare null, not an object, which also means the home folder.
  EXPECT_EQ(Json::parse(listed.text)["folders"], Json::array({"project"}));
  // The bare prefix "host_" is refused like a full name, with the host's own message.
  for (const char* name : {"host_pick_folder", "host_confirm", "host_open_url", "host_write_clipboard", "host_save_file",
                           "host_set_close_guard", "host_window_close", "host_window_start_drag", "host_"}) {
    const auto refused = answer(name);
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.text, std::string("host service ") + name + " is not available here");
  }
}

}  // namespace
}  // namespace corvel::web
