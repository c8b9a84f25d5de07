#include "engine/git/watcher.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using Clock = std::chrono::steady_clock;

TEST(GitWatcherClassifyTest, GitDirectoryEntries) {
  for (std::string_view state : {"HEAD", "index", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                 "REBASE_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply"}) {
    EXPECT_EQ(classify_git_dir_entry(state), GitPathClass::StateEntry) << state;
  }
  for (std::string_view ref : {"refs", "packed-refs", "reftable"}) {
    EXPECT_EQ(classify_git_dir_entry(ref), GitPathClass::RefEntry) << ref;
  }
  for (std::string_view other : {"objects", "logs", "config", "head", "FETCH_HEAD", "index.lock"}) {
    EXPECT_EQ(classify_git_dir_entry(other), GitPathClass::NotRelevant) << other;
  }
}

TEST(GitWatcherClassifyTest, WorkingTreePaths) {
  const fs::path work = "/home/u/build/dist/repo";  // ignored names above the working directory do not count
  struct Case {
    const char* relative;
    GitPathClass expected;
  };
  const Case cases[] = {
      {"README.md", GitPathClass::WorkingTree},
      {"src/main.rs", GitPathClass::WorkingTree},
      {"src/node_modules/x/index.js", GitPathClass::NotRelevant},
      {"target/debug/app", GitPathClass::NotRelevant},
      {"a/__pycache__/m.pyc", GitPathClass::NotRelevant},
      {"a/.pytest_cache/v", GitPathClass::NotRelevant},
      {"notes.txt~", GitPathClass::NotRelevant},
      {".main.rs.swp", GitPathClass::NotRelevant},
      {"x.swo", GitPathClass::NotRelevant},
      {"#notes#", GitPathClass::NotRelevant},
      {"~$report.docx", GitPathClass::NotRelevant},
      {"~", GitPathClass::NotRelevant},
      {"$~x", GitPathClass::WorkingTree},
      {"Thumbs.db", GitPathClass::NotRelevant},
      {"sub/.DS_Store", GitPathClass::NotRelevant},
      {"builds/x", GitPathClass::WorkingTree},
      {".git", GitPathClass::StateEntry},
      {".git/index", GitPathClass::StateEntry},
      {".git/refs/heads/main", GitPathClass::RefEntry},
      {".git/packed-refs", GitPathClass::RefEntry},
      {".git/objects/ab/cdef", GitPathClass::NotRelevant},
      {".git/logs/HEAD", GitPathClass::NotRelevant},
      {"vendor/lib/.git/HEAD", GitPathClass::StateEntry},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_watched_path(work / c.relative, work, std::nullopt), c.expected) << c.relative;
  }
}

TEST(GitWatcherClassifyTest, LinkedWorktreeDirectories) {
  GitDirectoryPair pair{"/repo/.git/worktrees/wt", "/repo/.git"};
  const fs::path work = "/wt";
  EXPECT_EQ(classify_watched_path("/repo/.git/worktrees/wt/HEAD", work, pair), GitPathClass::StateEntry);
  EXPECT_EQ(classify_watched_path("/repo/.git/worktrees/wt", work, pair), GitPathClass::StateEntry);
  EXPECT_EQ(classify_watched_path("/repo/.git/worktrees/wt/logs/HEAD", work, pair),
            GitPathClass::NotRelevant);
  EXPECT_EQ(classify_watched_path("/repo/.git/worktrees/other/HEAD", work, pair), GitPathClass::NotRelevant);
  EXPECT_EQ(classify_watched_path("/repo/.git/packed-refs", work, pair), GitPathClass::RefEntry);
  EXPECT_EQ(classify_watched_path("/repo/.git/reftable/tables.list", work, pair), GitPathClass::RefEntry);
  EXPECT_EQ(classify_watched_path("/repo/.git/objects/pack/x", work, pair), GitPathClass::NotRelevant);
  EXPECT_EQ(classify_watched_path("/wt/src/a.c", work, pair), GitPathClass::WorkingTree);
}

// The next batch, or none within `timeout`.
std::optional<GitRefreshBatch> next_batch(GitWatcher& watcher, std::chrono::milliseconds timeout) {
  auto batch = watcher.batches().recv_for(timeout);
  if (!batch) return std::nullopt;
  return std::move(*batch);
}

bool holds(const GitRefreshBatch& batch, const fs::path& path) {
  return std::find(batch.paths.begin(), batch.paths.end(), path) != batch.paths.end();
}

TEST(GitWatcherTest, WorkingTreeChangesAreDebouncedIntoOneBatch) {
  TestRepo repo = TestRepo::with_commit();
  auto watcher = GitWatcher::start(repo.work(), 600);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
  EXPECT_FALSE(watcher->git_directories().has_value());  // an ordinary repository needs no pair

  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    repo.write(name, "x\n");
    std::this_thread::sleep_for(100ms);
  }
  auto last_edit = Clock::now() - 100ms;
  auto batch = next_batch(*watcher, 3000ms);
  auto waited = Clock::now() - last_edit;
  ASSERT_TRUE(batch.has_value());
  EXPECT_GE(waited, 600ms);
  EXPECT_LT(waited, 1000ms);
  EXPECT_EQ(batch->paths,
            (std::vector<fs::path>{repo.work() / "a.txt", repo.work() / "b.txt", repo.work() / "c.txt"}));
  EXPECT_FALSE(batch->refs_changed);
  EXPECT_FALSE(batch->overflowed);
  EXPECT_FALSE(next_batch(*watcher, 300ms).has_value());
}

TEST(GitWatcherTest, IgnoredChangesYieldNothing) {
  TestRepo repo = TestRepo::with_commit();
  fs::create_directories(repo.work() / "src");
  auto watcher = GitWatcher::start(repo.work(), 100);
  ASSERT_TRUE(watcher.has_value());
  for (const char* name : {"src/node_modules/x/index.js", "target/debug/app", "notes.txt~", ".main.rs.swp",
                           "#notes#", "~$report.docx", "Thumbs.db"}) {
    repo.write(name, "x");
  }
  // Created after the watcher started, so their folders are new ones too.
  repo.write("target/deeper/still/ignored.o", "x");
  EXPECT_FALSE(next_batch(*watcher, 500ms).has_value());
  repo.write("README.md", "changed\n");
  auto batch = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->paths, std::vector<fs::path>{repo.work() / "README.md"});
}

TEST(GitWatcherTest, GitStateAndRefs) {
  TestRepo repo = TestRepo::with_commit();
  auto watcher = GitWatcher::start(repo.work(), 100);
  ASSERT_TRUE(watcher.has_value());

  repo.write("new.txt", "n\n");
  repo.git({"add", "new.txt"});
  auto staged = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(staged.has_value());
  EXPECT_TRUE(holds(*staged, repo.work() / ".git/index"));
  EXPECT_FALSE(staged->refs_changed);

  repo.git({"commit", "-q", "-m", "n"});
  auto committed = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(committed.has_value());
  EXPECT_TRUE(committed->refs_changed);
  for (const fs::path& path : committed->paths) {
    EXPECT_EQ(path.string().find("/objects/"), std::string::npos) << path;
  }

  // A loose object alone is not a status change.
  repo.write("loose.txt", "loose\n");
  repo.git({"hash-object", "-w", "loose.txt"});
  auto loose = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->paths, std::vector<fs::path>{repo.work() / "loose.txt"});
}

TEST(GitWatcherTest, ABurstOverflowsTheBatch) {
  TestRepo repo = TestRepo::with_commit();
  auto watcher = GitWatcher::start(repo.work(), 300);
  ASSERT_TRUE(watcher.has_value());
  for (int i = 0; i < 600; ++i) repo.write("many/f" + std::to_string(i), "x");
  auto batch = next_batch(*watcher, 5000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(batch->overflowed);
  EXPECT_EQ(batch->paths.size(), GitWatcher::kMaxBatchPaths);
  EXPECT_EQ(batch->paths.front(), repo.work() / "many");
}

TEST(GitWatcherTest, LinkedWorktreeWatchesTheCommonDirectory) {
  TestRepo repo = TestRepo::with_commit();
  fs::path linked = repo.root() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto watcher = GitWatcher::start(linked, 100);
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE(watcher->git_directories().has_value());
  EXPECT_EQ(watcher->git_directories()->common_dir, fs::canonical(repo.work() / ".git"));
  EXPECT_EQ(watcher->git_directories()->git_dir, fs::canonical(repo.work() / ".git/worktrees/linked"));

  repo.commit_file("main-only.txt", "m\n", "on main");  // moves refs/heads/main in the common directory
  auto batch = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(batch->refs_changed);

  tavrin::testing::git(linked, {"checkout", "-q", "--detach"});  // the linked worktree's own HEAD
  batch = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(holds(*batch, watcher->git_directories()->git_dir / "HEAD"));
}

TEST(GitWatcherTest, RepositoryBelowABuildFolderStillRefreshes) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  fs::path work = dir / "build/dist/repo";
  fs::create_directories(work);
  tavrin::testing::git(work, {"init", "-q"});
  auto watcher = GitWatcher::start(work, 100);
  ASSERT_TRUE(watcher.has_value());
  tavrin::testing::write_file(work / "x.txt", "x");
  auto batch = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->paths, std::vector<fs::path>{work / "x.txt"});
  tavrin::testing::git(work, {"add", "x.txt"});
  batch = next_batch(*watcher, 2000ms);
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(holds(*batch, work / ".git/index"));
}

TEST(GitWatcherTest, StartOutsideARepositoryAndOnAMissingDirectory) {
  tavrin::testing::isolate_git_environment();
  TempDir dir;
  auto plain = GitWatcher::start(dir.path(), 100);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->git_directories().has_value());
  tavrin::testing::write_file(dir / "f", "x");
  EXPECT_TRUE(next_batch(*plain, 2000ms).has_value());

  auto missing = GitWatcher::start(dir / "missing", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "Failed to watch working directory: No such file or directory (os error 2)");
}

TEST(GitWatcherTest, DroppingTheHandleStopsTheWatcher) {
  TestRepo repo = TestRepo::with_commit();
  ASSERT_TRUE(log::init(log::LogConfig{"info", false, std::nullopt}).has_value());
  log::ScopedCapture capture;
  {
    auto watcher = GitWatcher::start(repo.work(), 100);
    ASSERT_TRUE(watcher.has_value());
    repo.write("pending.txt", "x");
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_TRUE(capture.contains(log::Level::Info, "git_watcher: notify channel disconnected, stopping"));
  ASSERT_TRUE(log::init(log::LogConfig{}).has_value());
}

}  // namespace
}  // namespace tavrin::engine::git
