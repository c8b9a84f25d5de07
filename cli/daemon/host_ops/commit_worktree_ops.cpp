// A remote's address, a detached checkout of one commit and the removal of a
// worktree.

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/commit_actions.hpp"
#include "engine/git/remotes.hpp"
#include "engine/git/worktrees/worktree_remove.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_remote_set_url(std::string working_dir, std::string name, std::string url) {
  return git_done(*runtime_, [dir = std::move(working_dir), name = std::move(name), url = std::move(url)] {
    return git::remote_set_url(dir, name, url);
  });
}

Outcome CliHostOps::git_checkout_commit(std::string working_dir, std::string hash) {
  return git_done(*runtime_, [dir = std::move(working_dir), hash = std::move(hash)] {
    return git::checkout_commit(dir, hash);
  });
}

engine::host_ops::HostRemovalResult CliHostOps::git_worktree_remove(std::string working_dir,
                                                                    std::string worktree_path, bool force,
                                                                    bool delete_branch) {
  // Sessions and terminals still running in the worktree are left as they are.
  auto removed = git::run_git_operation(
      *runtime_, [repo = std::move(working_dir), path = std::move(worktree_path), force, delete_branch] {
        return git::worktrees::remove_worktree(repo, path, force, delete_branch);
      });
  if (!removed) return unexpected(std::move(removed.error().message));
  return std::move(removed->branch_delete_error);
}

}  // namespace tavrin::cli::daemon
