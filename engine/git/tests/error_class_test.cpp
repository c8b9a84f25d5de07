#include "engine/git/error_class.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {
namespace {

constexpr std::string_view kIndexLock =
    "error: Unable to create '/repo/.git/index.lock': File exists.\n\n"
    "Another git process seems to be running in this repository";

TEST(GitErrorClassTest, LockContentionNamesTheNextStep) {
  log::ScopedCapture capture;
  EXPECT_EQ(
      classify_git_error("git_pull", kIndexLock),
      (GitErrorClass{"lock_conflict",
                     "Git is busy in this worktree. Wait for the other operation to finish, then try Sync "
                     "again."}));
  EXPECT_EQ(classify_git_error("git_commit", "FATAL: UNABLE TO CREATE '/R/.GIT/HEAD.LOCK': FILE EXISTS."),
            (GitErrorClass{"lock_conflict",
                           "Git is busy in this worktree. Wait for the other operation to finish, then try "
                           "again."}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Git lock contention"));
}

TEST(GitErrorClassTest, NotLockContention) {
  log::ScopedCapture capture;
  // The path must end in ".lock" and git must say the file exists.
  EXPECT_EQ(classify_git_error("git_commit", "Unable to create '/repo/.git/index': File exists.").code,
            "git_error");
  EXPECT_EQ(classify_git_error("git_commit", "Unable to create '/r/index.lck': File exists.").code,
            "git_error");
  EXPECT_EQ(classify_git_error("git_commit", "Unable to create '/repo/x.lock': Permission denied").code,
            "auth_failed");
  auto ref = classify_git_error("git_fetch", "error: cannot lock ref 'refs/remotes/origin/main'");
  EXPECT_EQ(ref, (GitErrorClass{"lock_conflict", "error: cannot lock ref 'refs/remotes/origin/main'"}));
  EXPECT_FALSE(capture.contains(log::Level::Warn, "Git lock contention"));
}

TEST(GitErrorClassTest, Table) {
  struct Case {
    std::string_view op;
    std::string_view text;
    std::string_view code;
  };
  const Case cases[] = {
      {"git_pull", "There is no tracking information for the current branch.", "no_upstream"},
      {"git_push", "fatal: The current branch x has no upstream branch.", "no_upstream"},
      {"git_push", " ! [rejected]        main -> main (fetch first)", "non_fast_forward"},
      {"git_push", "error: failed to push some refs (non-fast-forward)", "non_fast_forward"},
      {"git_fetch", " ! [rejected]        main -> main (fetch first)", "git_error"},
      {"git_switch_branch",
       "error: Your local changes to the following files would be overwritten by checkout:", "dirty_tree"},
      {"git_pull", "Cannot pull with rebase: You have unstaged changes. local changes uncommitted",
       "dirty_tree"},
      {"git_branch_delete", "error: The branch 'x' is not fully merged.", "unmerged_branch"},
      {"git_log", "fatal: ambiguous argument 'x': unknown revision or path", "unknown_revision"},
      {"git_show", "fatal: bad revision 'x'", "unknown_revision"},
      {"git_tag_create", "fatal: tag 'v1' already exists", "tag_exists"},
      {"git_branch_create", "fatal: a branch named 'x' already exists", "branch_exists"},
      {"git_worktree_add_from_pr", "fatal: a branch named 'x' already exists", "branch_exists"},
      {"git_worktree_add_from_pr", "fatal: '/x' already exists", "git_error"},
      {"git_switch_branch", "fatal: a branch named 'x' already exists", "git_error"},
      {"git_pr_fetch_head", "fatal: couldn't find remote ref refs/pull/9/head", "pr_head_missing"},
      {"git_worktree_add_from_pr", "fatal: could not find remote ref refs/pull/9/head", "pr_head_missing"},
      {"git_fetch", "fatal: couldn't find remote ref refs/pull/9/head", "git_error"},
      {"git_merge", "CONFLICT (content): Merge conflict in a.txt", "conflicts"},
      {"git_stash_pop", "CONFLICT (content): MERGE CONFLICT in a.txt", "conflicts"},
      {"git_cherry_pick", "error: could not apply 1234... x\nhint: after resolving the conflicts",
       "conflicts"},
      {"git_revert", "conflict in a.txt", "conflicts"},
      {"git_merge", "conflict in a.txt", "git_error"},
      {"git_push", "error: src refspec x does not match any; invalid refspec", "invalid_ref"},
      {"git_fetch", "fatal: 'x' is not a valid ref name", "invalid_ref"},
      {"git_fetch", "fatal: not a valid ref: x", "invalid_ref"},
      {"git_fetch", "fatal: unable to access 'https://x/': Could not resolve host: x", "network"},
      {"git_fetch", "fatal: unable to access 'https://x/': Failed to connect to x port 443", "network"},
      {"git_fetch", "ssh: connect to host x port 22: Connection refused", "network"},
      {"git_fetch", "ssh: connect to host x port 22: Connection timed out", "network"},
      {"project_clone", "remote: Repository not found.", "remote_not_found"},
      {"git_fetch", "remote: Repository not found.", "git_error"},
      {"git_fetch", "git@x: Permission denied (publickey).", "auth_failed"},
      {"git_push", "fatal: Authentication failed for 'https://x/'", "auth_failed"},
      {"git_fetch", "fatal: could not read Username for 'https://x': terminal prompts disabled",
       "auth_failed"},
      {"git_status", "", "git_error"},
      {"git_status", "something else", "git_error"},
  };
  for (const Case& c : cases) {
    auto result = classify_git_error(c.op, c.text);
    EXPECT_EQ(result.code, c.code) << c.op << ": " << c.text;
    EXPECT_EQ(result.message, c.text);
  }
}

TEST(GitErrorClassTest, AuthFailureNeedsMoreThanALocalPermissionError) {
  struct Case {
    std::string_view text;
    bool auth;
  };
  const Case cases[] = {
      {"git@github.com: Permission denied (publickey).\nfatal: Could not read from remote repository.", true},
      {"error: could not open '/x/.git/FETCH_HEAD': Permission denied", false},
      {"failed to write: Permission denied (os error 13)", false},
      {"Permission denied (os error 13); fatal: Authentication failed for 'https://x/'", true},
      {"fatal: Authentication failed for 'https://x/'", true},
      {"fatal: could not read Password for 'https://x': terminal prompts disabled", true},
      {"Could not resolve host: x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_auth_failure("git_fetch", c.text), c.auth) << c.text;
}

TEST(GitErrorClassTest, PullFailureKinds) {
  EXPECT_EQ(classify_pull_failure("fatal: unable to access 'https://x/': Could not resolve host: x"),
            PullFailureKind::Network);
  EXPECT_EQ(classify_pull_failure("fatal: Authentication failed for 'https://x/'"), PullFailureKind::Auth);
  EXPECT_EQ(
      classify_pull_failure("error: Your local changes to the following files would be overwritten by merge"),
      std::nullopt);
}

TEST(GitErrorClassTest, ErrorCodeWithoutOperation) {
  EXPECT_EQ(GitError("fatal: Authentication failed").code(), "auth_failed");
  EXPECT_EQ(GitError(std::string(kIndexLock)).code(), "lock_conflict");
  EXPECT_EQ(GitError("boom").code(), "git_error");
  EXPECT_EQ(GitError::failed("stage_files", "x").message, "git stage_files failed: x");
}

}  // namespace
}  // namespace tavrin::engine::git
