// Branches, remotes and worktrees of a working directory: the current branch,
// the worktree list, switching, concluding a merge, removing and renaming
// remotes and publishing the checked-out branch.

#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/branches.hpp"
#include "engine/git/history/branch_changes.hpp"
#include "engine/git/remotes.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/stopped_operation.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_detect_branch(std::string working_dir) {
  auto branch =
      git::run_git_operation(*runtime_, [dir = std::move(working_dir)] { return git::current_branch(dir); });
  if (!branch) return unexpected(std::move(branch.error().message));
  return with_value(*branch ? core::JsonValue(nlohmann::json(**branch)) : core::JsonValue());
}

Outcome CliHostOps::git_worktree_list(std::string working_dir) {
  auto listed = git::run_git_operation(
      *runtime_, [dir = std::move(working_dir)] { return git::worktrees::list_worktrees_blocking(dir); });
  if (!listed) return unexpected(std::move(listed.error().message));
  auto list = nlohmann::json::array();
  for (const auto& info : *listed) {
    auto entry = worktree_reply(info);
    // A record that cannot be converted makes the whole reply null.
    if (entry->is_null()) return with_value(core::JsonValue());
    list.push_back(std::move(*entry));
  }
  return with_value(core::JsonValue(std::move(list)));
}

Outcome CliHostOps::git_switch_branch(std::string working_dir, std::string branch) {
  return git_done(*runtime_, [dir = std::move(working_dir), branch = std::move(branch)] {
    return git::switch_branch(dir, branch);
  });
}

Outcome CliHostOps::git_merge_continue(std::string working_dir) {
  return git_done(*runtime_, [dir = std::move(working_dir)] { return git::merge_continue(dir); });
}

Outcome CliHostOps::git_remote_remove(std::string working_dir, std::string name) {
  return git_done(*runtime_, [dir = std::move(working_dir), name = std::move(name)] {
    return git::remote_remove(dir, name);
  });
}

Outcome CliHostOps::git_remote_rename(std::string working_dir, std::string old_name, std::string new_name) {
  return git_done(*runtime_,
                  [dir = std::move(working_dir), old_name = std::move(old_name),
                   new_name = std::move(new_name)] { return git::remote_rename(dir, old_name, new_name); });
}

Outcome CliHostOps::git_publish_branch(std::string working_dir, std::string remote) {
  return git_done(*runtime_, [dir = std::move(working_dir), remote = std::move(remote)] {
    return git::history::publish_branch(dir, remote);
  });
}

}  // namespace tavrin::cli::daemon
