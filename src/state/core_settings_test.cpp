/*
 * Feeds hand-made environments to core_settings and checks the store folder and what child
 * programs would see. The entries and the account's folder are given in place or through
 * test_environment, so the expected values can be worked out from the input.
 */
#include "state/core_settings.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

using testing::EnvChanges;
using testing::TempDir;
using testing::test_environment;

TEST(StoreLocation, FollowsXdgThenHomeThenUserDatabase) {
  TempDir home;
  const fs::path config = home / ".config";
  const auto dir_with = [&](const EnvChanges& changes) {
    return core_settings(test_environment(home.path(), changes)).store->dir();
  };
  EXPECT_EQ(*dir_with({}), config / "Corvel");
  EXPECT_EQ(*dir_with({{"XDG_CONFIG_HOME", (home / "xdg").string()}}), home / "xdg" / "Corvel");
  EXPECT_EQ(*dir_with({{"XDG_CONFIG_HOME", "relative/dir"}}), config / "Corvel");
  {
    // An empty HOME sends the lookup to account_home. Only the last component and the difference
    // from the temporary home are checked, as the rest depends on the account entry.
    auto dir = dir_with({{"HOME", ""}});
    ASSERT_TRUE(dir);  // the user's entry in the user database
    EXPECT_EQ(dir->filename(), "Corvel");
    EXPECT_NE(dir->parent_path(), config);
  }
  const auto settings = core_settings(StartEnvironment{{"HOME=/u/me"}, fs::path("/accounts/me")});
  EXPECT_EQ(*settings.store->dir(), "/u/me/.config/Corvel");
  EXPECT_EQ(*settings.store->config_dir(), "/u/me/.config");
  // The same fallback with a known account folder, so the whole path can be compared.
  EXPECT_EQ(*core_settings(StartEnvironment{{"HOME="}, fs::path("/accounts/me")}).store->dir(),
            "/accounts/me/.config/Corvel");
  // With neither HOME nor an account folder, dir() carries the error text and config_dir() is
  // empty.
  const auto nowhere = core_settings(StartEnvironment{{"PATH=/bin"}, std::nullopt});
  EXPECT_EQ(nowhere.store->dir().error(), "could not resolve user config dir");
  EXPECT_FALSE(nowhere.store->config_dir());
}

TEST(ChildEnvironment, SearchPathPutsToolFoldersThenHomeToolsThenPath) {
  const std::string tools = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:"
                            "/Applications/Docker.app/Contents/Resources/bin:/Applications/OrbStack.app/Contents/MacOS/bin";
  // `path` is the enriched search path and `own_path` the unaltered PATH. The ill-formed case
  // shows them part ways: its PATH is missing from the first and kept in the second.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::string path;
    std::string own_path;
  } cases[] = {
      {"home and path", {"HOME=/u/me", "PATH=/usr/bin:/bin"},
       tools + ":/u/me/.local/bin:/u/me/.cargo/bin:/u/me/.docker/bin:/usr/bin:/bin", "/usr/bin:/bin"},
      {"no HOME: the account's folder is not used", {"PATH=/usr/bin:/bin"}, tools + ":/usr/bin:/bin", "/usr/bin:/bin"},
      {"empty PATH, home with a slash", {"PATH=", "HOME=/h/"}, tools + ":/h//.local/bin:/h//.cargo/bin:/h//.docker/bin", ""},
      {"ill-formed UTF-8 counts as unset", {"HOME=/h\xFF", "PATH=/b\xFF"}, tools, "/b\xFF"},
      {"the first of two PATHs counts", {"PATH=/one", "PATH=/two"}, tools + ":/one", "/one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // account_home is set in each case, so a search path that used it would show up in the case
    // without HOME.
    const auto children = core_settings(StartEnvironment{c.entries, fs::path("/accounts/me")}).children;
    EXPECT_EQ(children->path, c.path);
    EXPECT_EQ(children->own_path, c.own_path);
  }
}

TEST(ChildEnvironment, ChildrenGetTheStartVariablesWithTheSearchPath) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const auto variables_of = [](std::vector<std::string> entries) {
    return core_settings(StartEnvironment{std::move(entries), std::nullopt}).children->variables;
  };
  // With no entries at all, PATH is appended as the sole variable, and its value is just the tool
  // folders: the prefix for the expectations below.
  const std::string tools_only = variables_of({}).back().second;
  EXPECT_EQ(variables_of({"A=1", "PATH=/bin", "B==2", "junk"}),
            (Variables{{"A", "1"}, {"PATH", tools_only + ":/bin"}, {"B", "=2"}}));
  EXPECT_EQ(variables_of({"A=1"}), (Variables{{"A", "1"}, {"PATH", tools_only}}));
  // Just the first PATH is enriched; the second passes to the children unchanged, in its place.
  EXPECT_EQ(variables_of({"PATH=/one", "PATH=/two"}),
            (Variables{{"PATH", tools_only + ":/one"}, {"PATH", "/two"}}));
}

}  // namespace
}  // namespace corvel
