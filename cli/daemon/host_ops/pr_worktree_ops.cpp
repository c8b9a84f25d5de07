// Pull-request heads and the worktrees made for remote users: fetching a
// head into its private ref, a worktree on a pull request, and a worktree
// under a name the engine picks.

#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/worktrees/pr_head.hpp"
#include "engine/git/worktrees/worktree_add.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_pr_fetch_head(std::string working_dir, std::string remote, bool gitlab,
                                      std::uint64_t number) {
  return git_record(*runtime_, [dir = std::move(working_dir), remote = std::move(remote), gitlab, number] {
    return git::worktrees::pr_fetch_head(dir, remote, number, gitlab);
  });
}

Outcome CliHostOps::git_worktree_add_from_pr(git::worktrees::PrWorktreeRequest request) {
  auto added = git::run_git_operation(
      *runtime_, [request = std::move(request)] { return git::worktrees::worktree_add_from_pr(request); });
  if (!added) return unexpected(std::move(added.error().message));
  return with_value(worktree_reply(*added));
}

Outcome CliHostOps::git_auto_create_worktree(std::string working_dir) {
  auto added = git::run_git_operation(
      *runtime_, [repo = std::move(working_dir)] { return git::worktrees::auto_create_worktree(repo); });
  if (!added) return unexpected(std::move(added.error().message));
  return with_value(worktree_reply(*added));
}

}  // namespace tavrin::cli::daemon
