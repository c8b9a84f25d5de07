#include "engine/git/worktrees/worktree_remove.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
#include "engine/git/worktrees/pr_worktree.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

bool ref_exists(const TestRepo& repo, const std::string& ref) {
  return tavrin::testing::run_git(repo.work(), {"rev-parse", "--verify", "-q", ref}).code == 0;
}

bool branch_exists(const TestRepo& repo, const std::string& branch) {
  return ref_exists(repo, "refs/heads/" + branch);
}

bool listed(const TestRepo& repo, const fs::path& path) {
  return repo.git({"worktree", "list", "--porcelain"}).find("worktree " + path.string() + "\n") !=
         std::string::npos;
}

// A `git` in front of the real one whose "worktree remove" runs `body` (a
// shell snippet; "$REAL" is the real git, "$STATE" a counter file).
class RemoveWrapper {
 public:
  RemoveWrapper(const fs::path& dir, const std::string& body)
      : path_(std::string(getenv("PATH"))), env_("PATH", (dir / "bin").string() + ":" + path_) {
    const std::string real = core::find_program_in_path("git", path_).value();
    tavrin::testing::write_script(dir / "bin" / "git",
                                  "REAL='" + real + "'\nSTATE='" + (dir / "calls").string() +
                                      "'\ncase \"$*\" in *'worktree remove'*) echo x >> \"$STATE\"; " + body +
                                      " ;; esac\nexec \"$REAL\" \"$@\"\n");
  }

 private:
  std::string path_;
  ScopedEnv env_;
};

class WorktreeRemoveTest : public ::testing::Test {
 protected:
  fs::path add(const std::string& branch) {
    const fs::path path = repo_.root() / ("wt-" + branch);
    repo_.git({"worktree", "add", "-b", branch, path.string()});
    return path;
  }
  // A clean worktree that must be removed in place: a submodule file keeps it off the trash road.
  fs::path add_in_place(const std::string& branch) {
    const fs::path path = add(branch);
    write_file(path / ".gitmodules", "");
    repo_.git({"-C", path.string(), "add", ".gitmodules"});
    repo_.git({"-C", path.string(), "commit", "-q", "-m", "modules"});
    return path;
  }
  WorktreeMetaMap rows() const { return read_worktree_sidecar(repo_.work() / ".git"); }
  void set_rows(WorktreeMetaMap rows) const {
    ASSERT_TRUE(write_worktree_sidecar(repo_.work() / ".git", SidecarFile{1, std::move(rows)}));
  }
  Result<WorktreeRemoval, GitError> remove(const std::string& path, bool force = false, bool branch = false) {
    return remove_worktree(repo_.work().string(), path, force, branch);
  }

  TestRepo repo_ = TestRepo::with_commit();
};

TEST_F(WorktreeRemoveTest, ALinkedWorktreeGoesThroughTheTrashAndItsTracesAreCleanedUp) {
  const fs::path wt = add("pr-5");
  set_rows({{"pr-5", {"refs/tavrin/pr/5", 5, "https://forge/5"}}, {"other", {"main", {}, {}}}});
  repo_.git({"update-ref", git::worktrees::pr_tracking_ref(5), "HEAD"});

  fs::create_directory_symlink(repo_.root(), repo_.root() / "via");
  auto removed = remove((repo_.root() / "via" / "wt-pr-5").string() + "/", false, true);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(*removed, (WorktreeRemoval{true, std::nullopt}));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(listed(repo_, wt));
  EXPECT_FALSE(ref_exists(repo_, git::worktrees::pr_tracking_ref(5)));
  EXPECT_EQ(rows(), (WorktreeMetaMap{{"other", {"main", {}, {}}}}));
  EXPECT_FALSE(branch_exists(repo_, "pr-5"));
}

TEST_F(WorktreeRemoveTest, ASharedPullRequestKeepsItsTrackingRef) {
  add("a");
  add("b");
  set_rows({{"a", {{}, 9, {}}}, {"b", {{}, 9, {}}}});
  repo_.git({"update-ref", git::worktrees::pr_tracking_ref(9), "HEAD"});
  ASSERT_TRUE(remove((repo_.root() / "wt-a").string()).has_value());
  EXPECT_TRUE(ref_exists(repo_, git::worktrees::pr_tracking_ref(9)));
  EXPECT_EQ(rows(), (WorktreeMetaMap{{"b", {{}, 9, {}}}}));
  EXPECT_TRUE(branch_exists(repo_, "a")) << "branches stay unless asked";
}

TEST_F(WorktreeRemoveTest, AnUnlistedPathIsLeftToGitAndNothingElseHappens) {
  add("keep");
  set_rows({{"keep", {"main", {}, {}}}});
  auto removed = remove((repo_.root() / "nowhere").string(), false, true);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(*removed, (WorktreeRemoval{false, std::nullopt}));
  EXPECT_TRUE(branch_exists(repo_, "keep"));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(WorktreeRemoveTest, ADetachedWorktreeHasNothingToCleanUp) {
  const fs::path wt = repo_.root() / "detached";
  repo_.git({"worktree", "add", "--detach", wt.string()});
  write_file(wt / "dirty.txt", "x");  // not safe to move: removed in place
  auto removed = remove(wt.string(), true, true);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_TRUE(removed->actually_removed);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(fs::exists(repo_.work() / ".git" / "tavrin-worktrees.json"));
}

TEST_F(WorktreeRemoveTest, GitRefusingDirtyWorktreesWithoutForce) {
  const fs::path wt = add("dirty");
  write_file(wt / "dirty.txt", "x");
  auto removed = remove(wt.string());
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error().message.find("contains modified or untracked files"), std::string::npos)
      << removed.error().message;
  EXPECT_TRUE(fs::exists(wt / "dirty.txt"));
  EXPECT_TRUE(branch_exists(repo_, "dirty"));
}

TEST_F(WorktreeRemoveTest, NotAWorkingTreeStillCleansUp) {
  const fs::path wt = add("gone");
  write_file(wt / "dirty.txt", "x");
  set_rows({{"gone", {"main", 3, {}}}});
  repo_.git({"update-ref", git::worktrees::pr_tracking_ref(3), "HEAD"});
  RemoveWrapper git(repo_.root(), "echo \"fatal: '$3' is not a working tree\" >&2; exit 128");
  auto removed = remove(wt.string(), false, true);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_FALSE(removed->actually_removed);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(ref_exists(repo_, git::worktrees::pr_tracking_ref(3)));
  EXPECT_EQ(removed->branch_delete_error.has_value(), branch_exists(repo_, "gone"))
      << "git refuses to delete a branch it still lists as checked out";
}

TEST_F(WorktreeRemoveTest, TransientNotEmptyFailuresAreRetried) {
  const fs::path wt = add_in_place("busy");
  log::ScopedCapture capture;
  {
    RemoveWrapper git(
        repo_.root(),
        "if [ $(wc -l < \"$STATE\") -lt 3 ]; then echo 'error: Directory not empty' >&2; exit 1; fi");
    const auto start = std::chrono::steady_clock::now();
    auto removed = remove(wt.string());
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_TRUE(removed->actually_removed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  }
  std::vector<std::string> retries;
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("git worktree remove hit a transient ENOTEMPTY; retrying"))
      retries.push_back(line.message);
  }
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_NE(retries[0].find("attempt=1 error=error: Directory not empty"), std::string::npos);
  EXPECT_NE(retries[1].find("attempt=2"), std::string::npos);
}

TEST_F(WorktreeRemoveTest, ARemovalReportedWhileTheDirectoryStaysIsAnError) {
  const fs::path wt = add_in_place("stays");
  RemoveWrapper git(repo_.root(),
                    "if [ $(wc -l < \"$STATE\") -lt 2 ]; then echo 'ENOTEMPTY' >&2; exit 1; fi; exit 0");
  auto removed = remove(wt.string());
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message, "git reported the worktree removed but " + wt.string() +
                                         " still exists on disk (a process is likely still writing to it)");
}

TEST_F(WorktreeRemoveTest, AThirdNotEmptyFailureIsReturned) {
  const fs::path wt = add_in_place("never");
  RemoveWrapper git(repo_.root(), "echo 'fatal: ENOTEMPTY, third time' >&2; exit 1");
  auto removed = remove(wt.string());
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message, "fatal: ENOTEMPTY, third time");
  EXPECT_EQ(tavrin::testing::read_file(repo_.root() / "calls"), "x\nx\nx\n");
}

TEST_F(WorktreeRemoveTest, ARefusedBranchDeletionIsReportedNotFailed) {
  const fs::path wt = add("unmerged");
  repo_.git({"-C", wt.string(), "commit", "-q", "--allow-empty", "-m", "work"});
  log::ScopedCapture capture;
  auto removed = remove(wt.string(), false, true);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_TRUE(removed->actually_removed);
  ASSERT_TRUE(removed->branch_delete_error);
  EXPECT_TRUE(removed->branch_delete_error->starts_with("git branch delete failed: "))
      << *removed->branch_delete_error;
  EXPECT_TRUE(branch_exists(repo_, "unmerged"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "branch deletion after worktree removal failed"));
}

TEST_F(WorktreeRemoveTest, AutomaticWorktreesAreForcedOutWithTheirBranch) {
  const fs::path wt = add("auto/abc1234");
  write_file(wt / "dirty.txt", "x");
  cleanup_auto_created_worktree(repo_.work(), wt.string());
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists(repo_, "auto/abc1234"));

  log::ScopedCapture capture;
  cleanup_auto_created_worktree(repo_.work(), "  ");
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "failed to clean up auto-created worktree   : worktree path is empty"));
}

TEST_F(WorktreeRemoveTest, ABlankPathNeverReachesGit) {
  EXPECT_EQ(remove(" \t").error().message, "worktree path is empty");
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees
