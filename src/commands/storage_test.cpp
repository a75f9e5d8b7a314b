/*
 * Exercises the project store's read and write functions on real files under a temporary home
 * directory. The fixture builds a store from that home's environment, and its path helpers name
 * where the files should land, so a test can plant files, call the functions and inspect the disk.
 * Cases cover an empty start, file rights, malformed content, takeover of legacy directories,
 * blocked paths and writers killed midway. gtest builds a new fixture object for each test, so the
 * order of steps matters only within a test.
 */
#include "commands/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

using testing::TempDir;

// A file that can't be opened gives an empty string, just as an empty file does, so compare the
// result with non-empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A single object without the surrounding array; a test adds the brackets to make it a store file.
const char* kProjectJson = R"({"id":"p1","name":"Shop","services":[],"createdAt":"t"})";

class Store : public ::testing::Test {
 protected:
  // Must stay declared before the store pointer, whose initializer uses its path.
  TempDir home;
  std::shared_ptr<ProjectStore> files = core_settings(testing::test_environment(home.path())).store;
  fs::path config() const { return home / ".config"; }
  fs::path store() const { return config() / "Corvel"; }
  fs::path db() const { return store() / "db.json"; }
  // These wrappers hide the free functions of the same name, hence the qualified calls;
  // unqualified ones would look for a member taking the store.
  Expected<std::vector<Project>> read_db() const { return corvel::read_db(*files); }
  Status write_db(const std::vector<Project>& projects) const { return corvel::write_db(*files, projects); }
};

TEST_F(Store, FirstStartReadsEmptyAndCreatesNothingUntilTheFirstWrite) {
  auto projects = read_db();
  ASSERT_TRUE(projects);
  EXPECT_TRUE(projects->empty());
  EXPECT_FALSE(fs::exists(config()));
  ASSERT_TRUE(write_db({}));
  EXPECT_EQ(slurp(db()), "[]");
}

TEST_F(Store, WrittenFileIsPrivateAndReplacedWhole) {
  Project p{"p1", "Shop", std::nullopt, {}, "t"};
  ASSERT_TRUE(write_db({p, p}));
  struct stat st {};
  ASSERT_EQ(stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // An existing world-readable file becomes private too, and no temporary file stays behind.
  chmod(db().c_str(), 0644);
  // The rename puts a new file under the name, so the rights come from the temporary's 0600 and
  // not from the 0644 just set.
  ASSERT_TRUE(write_db({p}));
  ASSERT_EQ(stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(std::distance(fs::directory_iterator(store()), fs::directory_iterator()), 1);
  auto back = read_db();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 1u);
}

TEST_F(Store, ReadingTolerantLayoutsAndRejectingBadFiles) {
  const std::string parse_error = "failed to parse db file at " + db().string();
  const std::string read_error = "failed to read db file at " + db().string();
  const struct {
    std::string content;
    std::optional<size_t> projects;  // nullopt: expect an error
    std::string error;
  } cases[] = {
      {"", 0, ""},
      {"\n\n\r\n", 0, ""},
      {"\xE2\x80\x83\n", 0, ""},  // Unicode white space only
      {std::string("\n [ ") + kProjectJson + " ]\n\t", 1, ""},
      {"{}", std::nullopt, parse_error},
      {"[] []", std::nullopt, parse_error},
      {"[]x", std::nullopt, parse_error},
      {"[{\"id\":\"p\",\"name\":\"n\",\"services\":[{\"id\":\"s\",\"name\":\"n\",\"command\":\"c\",\"cwd\":\"/\"}],\"createdAt\":\"t\"}]",
       std::nullopt, parse_error},  // a service without enabled
      {"[{\"id\":\"p\",\"id\":\"q\",\"name\":\"n\",\"services\":[],\"createdAt\":\"t\"}]", std::nullopt, parse_error},
      {"[\"\xFF\"]", std::nullopt, read_error},
  };
  // Blank text is an empty list, while text that isn't valid UTF-8 fails before parsing and so
  // gives the read error, not the parse error.
  for (const auto& c : cases) {
    home.write(".config/Corvel/db.json", c.content);
    auto result = read_db();
    if (c.projects) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->size(), *c.projects);
    } else {
      ASSERT_FALSE(result) << c.content;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The file must go first, as a directory can't be created under a name in use. The directory
  // then counts as an existing store file, so reading it is an error and not an empty list.
  fs::remove(db());
  fs::create_directory(db());
  EXPECT_EQ(read_db().error(), read_error);
}

TEST_F(Store, LegacyStoreIsTakenOverOnceAndPellowWins) {
  home.write(".config/Pellow/db.json", std::string("[") + kProjectJson + "]");
  home.write(".config/Pellow/other.txt", "kept");
  home.write(".config/Dunmere/db.json", "[]");
  auto projects = read_db();
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ(projects->front().name, "Shop");
  // The whole directory is renamed, which is why the unrelated file moves along. The takeover
  // stops at the first legacy name found, so Dunmere stays.
  EXPECT_FALSE(fs::exists(config() / "Pellow"));
  EXPECT_TRUE(fs::exists(store() / "other.txt"));
  EXPECT_TRUE(fs::exists(config() / "Dunmere" / "db.json"));
}

TEST_F(Store, DunmereIsTakenOverWithoutPellowButNotIntoAnExistingStore) {
  home.write(".config/Dunmere/db.json", std::string("[") + kProjectJson + "]");
  // Even an empty store directory blocks the takeover; removing it below lets the next read rename
  // Dunmere into place.
  fs::create_directories(store());
  EXPECT_TRUE(read_db()->empty());
  EXPECT_TRUE(fs::exists(config() / "Dunmere"));
  fs::remove(store());
  EXPECT_EQ(read_db()->size(), 1u);
  EXPECT_FALSE(fs::exists(config() / "Dunmere"));
}

TEST_F(Store, RegularFileAtTheStoreDirectory) {
  home.write(".config/Corvel", "not a folder");
  home.write(".config/Pellow/db.json", "[]");
  // Anything at the store path blocks the takeover, even a regular file. A path below a regular
  // file counts as not found, so the read gives an empty list while the write fails.
  EXPECT_TRUE(read_db()->empty());
  EXPECT_TRUE(fs::exists(config() / "Pellow"));
  EXPECT_EQ(write_db({}).error(), "failed to create config dir " + store().string());
}

TEST_F(Store, UnwritableStoreFileReportsTheWriteErrorAndKeepsTheOldContent) {
  // A non-empty folder where the file should be: nothing can replace it, not even as root.
  home.write(".config/Corvel/db.json/keep", "x");
  EXPECT_EQ(write_db({}).error(), "failed to write db file at " + db().string());
  EXPECT_TRUE(fs::exists(db() / "keep"));
  // The failed rename is followed by an unlink of the temporary, leaving just the blocking folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(store()), fs::directory_iterator()), 1);
}

// Counts the fixed temporary name as well as the random ones, since both share this prefix.
size_t temporaries_in(const fs::path& dir) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().filename().string().starts_with(".db.json.");
  return count;
}

TEST_F(Store, WritesCutShortLeaveAtMostOneTemporaryAndTheNextWriteClearsThem) {
  ASSERT_TRUE(write_db({}));
  // Leftovers as an interrupted write leaves them: a half-written temporary, and the randomly
  // named ones of earlier versions.
  home.write(".config/Corvel/.db.json.tmp", R"([{"id":"p1","na)");
  home.write(".config/Corvel/.db.json.Ab12Cd", "[");
  home.write(".config/Corvel/.db.json.xY9z0Q", "");
  EXPECT_TRUE(read_db()->empty()) << "leftovers are never read";
  const Project p{"p1", "Shop", std::nullopt, {}, "t"};
  ASSERT_TRUE(write_db({p}));
  EXPECT_EQ(temporaries_in(store()), 0u);
  EXPECT_EQ(*read_db(), std::vector<Project>{p});

  // Writes killed by another program writing the same store, at moments from the opening of the
  // temporary (the write is under way) to its rename.
  const std::vector<Project> many(2000, Project{"p", std::string(200, 'n'), std::nullopt, {}, "t"});
  const fs::path temporary = store() / ".db.json.tmp";
  int cut_short = 0;  // kills that left a temporary: they landed inside a write
  for (int kill_after_us : {0, 0, 50, 100, 300, 500, 1000, 2000, 4000, 8000}) {
    ASSERT_EQ(temporaries_in(store()), 0u);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child never returns into the test runner; it writes until the kill ends it.
      for (;;) (void)write_db(many);
    }
    // Polls for at least 4 seconds (200000 sleeps of 20 us) before giving up, so a child that
    // never opens the temporary can't hang the test.
    for (int i = 0; i < 200000 && !fs::exists(temporary); ++i) std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    kill(writer, SIGKILL);
    // Waiting ensures the child is gone before the count, and with it its lock on the temporary,
    // which the parent's next write needs.
    waitpid(writer, nullptr, 0);
    const size_t left = temporaries_in(store());
    EXPECT_LE(left, 1u) << "after a kill at " << kill_after_us << " us";
    // Adds 1 when a temporary was left; a kill between a rename and the next opening leaves none
    // and adds 0.
    cut_short += left == 1;
    auto back = read_db();
    ASSERT_TRUE(back) << "the store is never left half written";
    // The next kill must cut a write of its own, not find this one's leftover.
    ASSERT_TRUE(write_db({p}));
  }
  EXPECT_GT(cut_short, 0) << "no kill landed inside a write: the test exercised nothing";
  ASSERT_TRUE(write_db({p}));
  EXPECT_EQ(temporaries_in(store()), 0u);
  EXPECT_EQ(*read_db(), std::vector<Project>{p});
}

}  // namespace
}  // namespace corvel
