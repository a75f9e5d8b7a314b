/*
 * Tests the lock path as plain text and the lock itself on real files in a temporary folder. The
 * holders are another object in the same process and a child process that gets killed; the last
 * test puts a symbolic link where the lock file should go.
 */
#include "support/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace corvel {
namespace {

TEST(InstanceLockPath, FollowsTheStoreAndPrefersTheRuntimeFolder) {
  const std::filesystem::path store = "/home/ada/.config/Corvel";
  const auto in_runtime = instance_lock_path(store, std::filesystem::path("/run/user/1000"), "/tmp", 1000);
  const auto in_temp = instance_lock_path(store, std::nullopt, "/tmp", 1000);
  EXPECT_EQ(in_runtime, std::filesystem::path("/run/user/1000/corvel-" + store_key(store) + ".lock"));
  EXPECT_EQ(in_temp, std::filesystem::path("/tmp/corvel-1000-" + store_key(store) + ".lock"));
  // A runtime folder that is set but empty falls back to the temporary one.
  EXPECT_EQ(instance_lock_path(store, std::filesystem::path(""), "/tmp", 7).parent_path(), "/tmp");

  // One store however it is spelled; another store, another lock.
  EXPECT_EQ(store_key("/home/ada/.config/Corvel"), store_key("/home/ada/.config/./x/../Corvel"));
  EXPECT_NE(store_key("/home/ada/.config/Corvel"), store_key("/home/bob/.config/Corvel"));
  EXPECT_EQ(store_key(store).size(), 16u);
}

TEST(InstanceLock, KeepsASecondHolderOffUntilTheFirstLetsGo) {
  testing::TempDir dir;
  const auto path = dir.path() / "corvel-test.lock";
  auto first = InstanceLock::acquire(path);
  ASSERT_TRUE(first) << first.error();
  {
    // An flock belongs to the open file description, and acquire opens the file anew, so a second
    // call conflicts even within one process.
    auto second = InstanceLock::acquire(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAlreadyRunning);
  }
  { [[maybe_unused]] auto released = std::move(first).value(); }
  // The block above moved the lock out of `first` and destroyed it, which closed the descriptor.
  auto third = InstanceLock::acquire(path);
  EXPECT_TRUE(third) << third.error();
}

TEST(InstanceLock, AKilledHolderLeavesNoStaleLock) {
  testing::TempDir dir;
  const auto path = dir.path() / "corvel-test.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Forked before the lock is taken, so only the child has the locked descriptor and its death
  // closes the last one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = InstanceLock::acquire(path);
    const char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried the lock; without this the parent could get there first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(InstanceLock::acquire(path));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid has returned, so the child is gone and its descriptors are closed.
  EXPECT_TRUE(InstanceLock::acquire(path));
}

TEST(InstanceLock, RefusesALinkPlacedWhereTheLockGoes) {
  testing::TempDir dir;
  const auto target = dir.path() / "elsewhere";
  const auto path = dir.path() / "corvel-test.lock";
  std::filesystem::create_symlink(target, path);
  auto lock = InstanceLock::acquire(path);
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error(), kAlreadyRunning);
  // O_CREAT must not have created the link's target.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace corvel
