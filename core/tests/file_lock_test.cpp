#include "core/file_lock.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
 protected:
  tavrin::testing::TempDir temp_{"tavrin-file-lock"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(FileLockTest, CreatesTheLockFileAndItsFolders) {
  const mode_t old_mask = ::umask(022);
  auto path = dir_ / "a" / "b" / "state.lock";
  auto lock = FileLock::acquire(path);
  ::umask(old_mask);
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), path);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileLockTest, TwoLocksInOneProcessExcludeEachOther) {
  auto path = dir_ / "state.lock";
  auto first = FileLock::acquire(path);
  ASSERT_TRUE(first);

  // Another thread of the same process opens its own descriptor and is refused.
  std::optional<bool> refused;
  std::thread([&] {
    auto second = FileLock::try_acquire(path);
    ASSERT_TRUE(second);
    refused = !second->has_value();
  }).join();
  EXPECT_EQ(refused, true);

  // Moving keeps the lock held; only the release frees it.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(first->held());
  auto blocked = FileLock::try_acquire(path);
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->has_value());

  moved.release();
  auto free = FileLock::try_acquire(path);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->has_value());
}

TEST_F(FileLockTest, AcquireWaitsForTheHolder) {
  auto path = dir_ / "state.lock";
  auto holder = FileLock::acquire(path);
  ASSERT_TRUE(holder);

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = FileLock::acquire(path);
    EXPECT_TRUE(lock);
    acquired = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(acquired);
  holder->release();
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST_F(FileLockTest, ExcludesAnotherProcess) {
  auto path = dir_ / "state.lock";
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::acquire(path);
    char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);  // hold until the parent is done looking
    ::_exit(lock ? 0 : 1);
  }

  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  auto attempt = FileLock::try_acquire(path);
  ASSERT_TRUE(attempt);
  EXPECT_FALSE(attempt->has_value());

  const auto start = std::chrono::steady_clock::now();
  auto timed = FileLock::acquire_with_retry(path, 150ms, 20ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(timed.error().code(), "timed_out");
  EXPECT_EQ(timed.error().display(), "lock " + path.string() + ": still held after 150ms");
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1s);

  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The holder's exit released it.
  auto after = FileLock::try_acquire(path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST_F(FileLockTest, AnotherProcessSeesOurLock) {
  auto path = dir_ / "state.lock";
  auto ours = FileLock::acquire(path);
  ASSERT_TRUE(ours);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto attempt = FileLock::try_acquire(path);
    ::_exit(attempt && !attempt->has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileLockTest, RetryMakesOneAttemptWithAZeroTimeout) {
  auto path = dir_ / "state.lock";
  auto holder = FileLock::acquire(path);
  ASSERT_TRUE(holder);
  auto attempt = FileLock::acquire_with_retry(path, 0ms, 20ms);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().kind, IoError::Kind::TimedOut);

  holder->release();
  EXPECT_TRUE(FileLock::acquire_with_retry(path, 0ms, 20ms));
}

TEST_F(FileLockTest, RetryGetsTheLockReleasedWithinTheTimeout) {
  auto path = dir_ / "state.lock";
  auto holder = FileLock::acquire(path);
  ASSERT_TRUE(holder);
  std::thread releaser([&] {
    std::this_thread::sleep_for(60ms);
    holder->release();
  });
  auto lock = FileLock::acquire_with_retry(path, 2s, 10ms);
  releaser.join();
  EXPECT_TRUE(lock) << lock.error().display();
}

TEST_F(FileLockTest, ReportsWhichStepFailed) {
  // A regular file where a folder should be.
  auto blocker = dir_ / "file";
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto created = FileLock::acquire(blocker / "sub" / "state.lock");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().what, "create");
  EXPECT_EQ(created.error().path, blocker / "sub");

  // A folder where the lock file should be.
  std::filesystem::create_directory(dir_ / "folder.lock");
  auto opened = FileLock::try_acquire(dir_ / "folder.lock");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, IoError::Kind::IsADirectory);
  EXPECT_EQ(opened.error().display(),
            "open " + (dir_ / "folder.lock").string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavrin::core
