#include "engine/git/worktrees/worktree_add.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::git::worktrees {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::read_file;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::TestRepo;

// Puts a `git` in front of the real one that logs every argument list to
// `log` and, for "worktree add", does what `add_body` says (a shell snippet
// that may use "$REAL" to run the real git).
class GitWrapper {
 public:
  GitWrapper(const fs::path& dir, const std::string& add_body = "exec \"$REAL\" \"$@\"")
      : log_(dir / "git-calls.log"),
        path_(std::string(getenv("PATH"))),
        env_("PATH", (dir / "bin").string() + ":" + path_) {
    const std::string real = core::find_program_in_path("git", path_).value();
    tavrin::testing::write_script(dir / "bin" / "git", "REAL='" + real + "'\necho \"$*\" >> '" +
                                                           log_.string() +
                                                           "'\ncase \"$*\" in *'worktree add'*) " + add_body +
                                                           " ;; esac\nexec \"$REAL\" \"$@\"\n");
  }
  /// The logged "worktree add" argument lists.
  std::vector<std::string> adds() const {
    std::vector<std::string> lines;
    std::string text = read_file(log_);
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      if (line.find("worktree add") != std::string::npos) lines.push_back(line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  fs::path log_;
  std::string path_;
  ScopedEnv env_;
};

AddWorktreeRequest new_branch(const TestRepo& repo, std::string path, std::string branch,
                              std::optional<std::string> base = std::nullopt) {
  return AddWorktreeRequest{.repo_path = repo.work().string(),
                            .worktree_path = std::move(path),
                            .branch = std::move(branch),
                            .base_ref = std::move(base),
                            .new_branch = true};
}

TEST(WorktreeAddTest, BlankInputsAndBadBranchNamesNeverReachGit) {
  TestRepo repo = TestRepo::with_commit();
  struct Case {
    AddWorktreeRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{.repo_path = repo.work().string(), .worktree_path = "   ", .branch = " "}, "worktree path is empty"},
      {{.repo_path = repo.work().string(), .worktree_path = "x", .branch = " \t"}, "branch name is empty"},
      {new_branch(repo, "x", "bad..name"), "invalid branch name: \"bad..name\""},
  };
  GitWrapper git(repo.root());
  for (const Case& c : cases) {
    auto added = add_worktree(c.request);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message, c.error);
  }
  EXPECT_TRUE(git.adds().empty());
}

TEST(WorktreeAddTest, NewBranchFromABaseRefIsRecordedAndListed) {
  TestRepo repo = TestRepo::with_origin();
  const fs::path target = repo.root() / "wt";
  GitWrapper git(repo.root());

  auto added = add_worktree(new_branch(repo, target.string(), "feature", "origin/main"));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(added->path, target.string());
  EXPECT_EQ(added->branch, "feature");
  EXPECT_EQ(added->head, repo.head());
  EXPECT_FALSE(added->is_main);
  EXPECT_EQ(added->base_ref, "origin/main");
  EXPECT_EQ(read_worktree_sidecar(repo.work() / ".git").at("feature").base_ref, "origin/main");
  EXPECT_EQ(git.adds(), (std::vector<std::string>{"-c credential.interactive=false -c checkout.workers=0 "
                                                  "worktree add -b feature -- " +
                                                  target.string() + " origin/main"}));
}

TEST(WorktreeAddTest, ReusesAWorktreeAtThePathOnTheBranchWithoutRunningGit) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path target = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "feature", target.string()});
  GitWrapper git(repo.root());

  // Written differently, reached through a symbolic link: still the same worktree.
  fs::create_directory_symlink(target, repo.root() / "link");
  for (std::string path : {target.string() + "/", (repo.root() / "link").string(), std::string("../wt")}) {
    auto reused = add_worktree(new_branch(repo, path, "feature"));
    ASSERT_TRUE(reused.has_value()) << path << ": " << reused.error().message;
    EXPECT_EQ(reused->path, target.string());
  }
  EXPECT_TRUE(git.adds().empty());

  AddWorktreeRequest strict = new_branch(repo, "../wt", "feature");
  strict.fail_if_exists = true;
  auto refused = add_worktree(strict);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "worktree path " + (fs::canonical(repo.work()) / "../wt").string() +
                                         " on branch feature already exists");
}

TEST(WorktreeAddTest, AnotherBranchOrAPrunableEntryAtThePathIsNotReused) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path target = repo.root() / "wt";
  repo.git({"worktree", "add", "-b", "feature", target.string()});

  auto other = add_worktree(new_branch(repo, target.string(), "other"));
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().message.find("already exists"), std::string::npos) << other.error().message;

  // The directory went away behind git's back and came back empty.
  fs::remove_all(target);
  fs::create_directories(target);
  GitWrapper git(repo.root());
  auto prunable = add_worktree(
      {.repo_path = repo.work().string(), .worktree_path = target.string(), .branch = "feature"});
  ASSERT_FALSE(prunable.has_value());
  EXPECT_EQ(git.adds().size(), 1u) << "git ran";
}

TEST(WorktreeAddTest, ExistingBranchAndIgnoredBaseRef) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"update-ref", "refs/heads/existing", "HEAD"});  // no "Created from" reflog line
  GitWrapper git(repo.root());
  auto added = add_worktree({.repo_path = repo.work().string(),
                             .worktree_path = "../rel",
                             .branch = "existing",
                             .base_ref = "ignored"});
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(added->path, (repo.root() / "rel").string());
  EXPECT_EQ(added->base_ref, std::nullopt);
  EXPECT_FALSE(fs::exists(repo.work() / ".git" / "tavrin-worktrees.json"));
  ASSERT_EQ(git.adds().size(), 1u);
  EXPECT_TRUE(git.adds()[0].ends_with("worktree add -- ../rel existing")) << git.adds()[0];
}

TEST(WorktreeAddTest, ARepositoryCheckoutWorkersSettingStaysInForce) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"config", "checkout.workers", "4"});
  EXPECT_EQ(read_checkout_workers_setting(repo.work().string()), "4");
  GitWrapper git(repo.root());
  AddWorktreeRequest request = new_branch(repo, (repo.root() / "wt").string(), "b");
  request.force = true;
  ASSERT_TRUE(add_worktree(request).has_value());
  ASSERT_EQ(git.adds().size(), 1u);
  EXPECT_EQ(git.adds()[0].find("checkout.workers"), std::string::npos);
  EXPECT_NE(git.adds()[0].find("worktree add --force -b b"), std::string::npos);
}

TEST(WorktreeAddTest, GitFailingWhileSomeoneElseCreatedTheWorktreeIsSuccess) {
  TestRepo repo = TestRepo::with_commit();
  const fs::path target = repo.root() / "wt";
  // The real git creates the worktree, then the wrapper reports a failure.
  GitWrapper git(repo.root(), "\"$REAL\" \"$@\" >/dev/null 2>&1; echo 'fatal: raced' >&2; exit 128");

  auto added = add_worktree(new_branch(repo, target.string(), "raced"));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(added->branch, "raced");

  fs::path second = repo.root() / "wt2";
  AddWorktreeRequest strict = new_branch(repo, second.string(), "raced2");
  strict.fail_if_exists = true;
  auto refused = add_worktree(strict);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "worktree path " + second.string() + " on branch raced2 already exists");
}

TEST(WorktreeAddTest, GitsFailureTextIsTrimmedOrReplaced) {
  TestRepo repo = TestRepo::with_commit();
  {
    GitWrapper git(repo.root(), "echo '  fatal: nope  ' >&2; exit 1");
    auto failed = add_worktree(new_branch(repo, (repo.root() / "a").string(), "a"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "fatal: nope");
  }
  GitWrapper git(repo.root(), "exit 1");
  auto failed = add_worktree(new_branch(repo, (repo.root() / "b").string(), "b"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "git worktree add failed");
}

TEST(WorktreeAddTest, AWorktreeGitDoesNotListIsDescribedFromTheRequest) {
  TestRepo repo = TestRepo::with_commit();
  GitWrapper git(repo.root(), "exit 0");
  const std::string target = (repo.root() / "ghost").string();
  auto added = add_worktree(new_branch(repo, target, "ghost", ""));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  WorktreeInfo expected;
  expected.path = target;
  expected.branch = "ghost";
  expected.base_ref = "";
  EXPECT_EQ(*added, expected);
  EXPECT_FALSE(fs::exists(repo.work() / ".git" / "tavrin-worktrees.json"))
      << "an empty base ref is not recorded";
  EXPECT_EQ(git.adds()[0].substr(git.adds()[0].size() - target.size()), target) << "no start point";
}

TEST(WorktreeAddTest, AutomaticWorktreesBranchFromTheCurrentBranch) {
  TestRepo repo = TestRepo::with_commit();
  auto added = auto_create_worktree(repo.work().string());
  ASSERT_TRUE(added.has_value()) << added.error().message;
  ASSERT_TRUE(added->branch);
  EXPECT_TRUE(added->branch->starts_with("auto/"));
  const std::string suffix = added->branch->substr(5);
  EXPECT_EQ(added->path, (repo.root() / ("work-" + suffix)).string());
  EXPECT_EQ(added->base_ref, "main");
  EXPECT_EQ(auto_create_worktree(" ").error().message, "repo_path is empty");
}

}  // namespace
}  // namespace tavrin::engine::git::worktrees
