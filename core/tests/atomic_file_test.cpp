#include "core/atomic_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_lock.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::core {
namespace {

using namespace std::chrono_literals;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }

  static std::string slurp(const std::filesystem::path& path) { return tavrin::testing::read_file(path); }
  static void put(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
  }
  // Every file left in `folder` whose name ends in ".tmp".
  static std::vector<std::string> temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename());
    }
    return found;
  }

  tavrin::testing::TempDir temp_{"tavrin-atomic-file"};
  std::filesystem::path dir_ = temp_.path();
  mode_t old_mask_ = 0;
};

TEST_F(AtomicFileTest, WritesAndReplacesTheFile) {
  auto path = dir_ / "nested" / "folder" / "state.json";
  ASSERT_TRUE(atomic_write(path, "first"));
  EXPECT_EQ(slurp(path), "first");
  EXPECT_EQ(mode_of(path), 0644u);

  ASSERT_TRUE(atomic_write(path, std::string("sec\0ond", 7)));
  EXPECT_EQ(slurp(path), std::string("sec\0ond", 7));
  ASSERT_TRUE(atomic_write(path, ""));
  EXPECT_EQ(slurp(path), "");
  EXPECT_TRUE(temporaries(path.parent_path()).empty());
}

TEST_F(AtomicFileTest, OwnerOnlyFilesAreCreatedWithMode0600) {
  // With no umask to narrow it, a file chmod-ed after writing would show 0644 first.
  ::umask(0);
  auto fresh = dir_ / "forge-tokens.json";
  ASSERT_TRUE(write_owner_only(fresh, R"({"version":1})"));
  EXPECT_EQ(mode_of(fresh), 0600u);

  // An existing wider file is replaced, not rewritten: the result is 0600 too.
  auto existing = dir_ / "task-provider-tokens.json";
  put(existing, "old");
  ::chmod(existing.c_str(), 0666);
  ASSERT_TRUE(atomic_write(existing, "new", AtomicWriteOptions{.owner_only = true}));
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(slurp(existing), "new");
  EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(AtomicFileTest, FailedWritesLeaveTheOldFileAndNoTemporary) {
  // The target is a folder: the rename over it fails.
  auto folder_target = dir_ / "target.json";
  std::filesystem::create_directories(folder_target / "inside");
  auto renamed = atomic_write(folder_target, "data");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().what, "rename");
  EXPECT_EQ(renamed.error().to, folder_target);
  EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));
  EXPECT_TRUE(temporaries(dir_).empty());

  // The parent is a regular file: the folder cannot be created.
  put(dir_ / "plain", "x");
  auto created = atomic_write(dir_ / "plain" / "state.json", "data");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().what, "create");

  // A path without a file name.
  EXPECT_FALSE(atomic_write(dir_ / "", "data"));
}

TEST_F(AtomicFileTest, AWriteCutShortKeepsTheOldContent) {
  // A file-size limit makes the write itself fail, also when running as root.
  auto path = dir_ / "state.json";
  put(path, "old content");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = atomic_write(path, std::string(100000, 'x'));
    bool as_expected = !result && result.error().what == "write" && result.error().os_error == EFBIG;
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(path), "old content");
  EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(AtomicFileTest, AReadOnlyFolderRefusesTheTemporary) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  auto folder = dir_ / "locked";
  std::filesystem::create_directory(folder);
  put(folder / "state.json", "old");
  ::chmod(folder.c_str(), 0555);
  auto result = atomic_write(folder / "state.json", "new");
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoError::Kind::PermissionDenied);
  EXPECT_EQ(result.error().what, "create");
  EXPECT_EQ(slurp(folder / "state.json"), "old");
}

TEST_F(AtomicFileTest, ConcurrentWritersLeaveOneWholeVersion) {
  auto path = dir_ / "state.json";
  std::vector<std::string> versions;
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(20000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  for (const auto& v : versions) {
    writers.emplace_back([&path, &v] {
      for (int round = 0; round < 20; ++round) EXPECT_TRUE(atomic_write_locked(path, v));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_TRUE(std::set<std::string>(versions.begin(), versions.end()).contains(slurp(path)));
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "state.json.lock"));
}

TEST_F(AtomicFileTest, LockedWriteTimesOutWhileTheLockIsHeld) {
  auto path = dir_ / "engine-state.yaml";
  put(path, "old");
  auto lock_path = dir_ / "custom.lock";
  auto holder = FileLock::acquire(lock_path);
  ASSERT_TRUE(holder);

  auto result = atomic_write_locked(path, "new", {}, lock_path, 80ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(slurp(path), "old");

  // The default lock file is a different one, so this write goes through.
  ASSERT_TRUE(atomic_write_locked(path, "newer", {}, std::nullopt, 80ms));
  EXPECT_EQ(slurp(path), "newer");

  holder->release();
  ASSERT_TRUE(atomic_write_locked(path, "newest", {}, lock_path, 80ms));
  EXPECT_EQ(slurp(path), "newest");
}

TEST_F(AtomicFileTest, ReadsWholeFilesAndTellsMissingOnesApart) {
  auto path = dir_ / "state.json";
  std::string big(300000, 'q');
  put(path, big);
  auto read = read_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);
  auto maybe = read_file_if_exists(path);
  ASSERT_TRUE(maybe && maybe->has_value());
  EXPECT_EQ(**maybe, big);

  auto missing = read_file(dir_ / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().os_error, ENOENT);
  EXPECT_EQ(missing.error().display(),
            "open " + (dir_ / "missing.json").string() + ": No such file or directory (os error 2)");
  auto absent = read_file_if_exists(dir_ / "missing.json");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // Other failures stay failures.
  auto folder = read_file_if_exists(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, IoError::Kind::IsADirectory);
}

TEST(CorruptBackupPath, ReplacesTheExtensionWithJsonBak) {
  struct Case {
    const char* file;
    const char* backup;
  } cases[] = {
      {"/r/forge-tokens.json", "/r/forge-tokens.json.bak"},
      {"/r/task-provider-tokens.json", "/r/task-provider-tokens.json.bak"},
      {"/r/state", "/r/state.json.bak"},
      {"/r/settings.yaml", "/r/settings.json.bak"},
      {"/r/archive.tar.gz", "/r/archive.tar.json.bak"},
      {"/r/.hidden", "/r/.hidden.json.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(corrupt_backup_path(c.file), c.backup) << c.file;
}

TEST_F(AtomicFileTest, PreserveCorruptKeepsOnlyTheNewestBackup) {
  auto path = dir_ / "forge-tokens.json";
  put(path, "{broken");
  put(dir_ / "forge-tokens.json.bak", "older breakage");
  auto backup = preserve_corrupt(path);
  ASSERT_TRUE(backup) << backup.error().display();
  EXPECT_EQ(*backup, dir_ / "forge-tokens.json.bak");
  EXPECT_EQ(slurp(*backup), "{broken");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AtomicFileTest, PreserveCorruptNamesTheFailedStep) {
  // The old backup cannot be removed: it is a folder.
  auto path = dir_ / "forge-tokens.json";
  put(path, "{broken");
  std::filesystem::create_directories(dir_ / "forge-tokens.json.bak" / "x");
  auto removed = preserve_corrupt(path);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().what, "remove");
  EXPECT_EQ(removed.error().path, dir_ / "forge-tokens.json.bak");
  EXPECT_EQ(slurp(path), "{broken");

  // Nothing to move.
  auto renamed = preserve_corrupt(dir_ / "gone.json");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().what, "rename");
  EXPECT_EQ(renamed.error().display(), "rename " + (dir_ / "gone.json").string() + " to " +
                                           (dir_ / "gone.json.bak").string() +
                                           ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin::core
