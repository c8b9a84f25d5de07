#include "engine/host_ops/git_worktree_ops.hpp"

#include <nlohmann/json.hpp>

#include "engine/git/worktrees/pr_head.hpp"
#include "engine/git/worktrees/worktree_add.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "engine/git/worktrees/worktree_remove.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

HostOpResult git_worktree_list(core::Runtime& runtime, std::string working_dir) {
  auto listed = git::run_git_operation(
      runtime, [dir = std::move(working_dir)] { return git::worktrees::list_worktrees_blocking(dir); });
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

HostOpResult git_worktree_add(core::Runtime& runtime, std::string working_dir, std::string path,
                              std::string branch, bool new_branch, std::optional<std::string> base_ref,
                              bool force) {
  git::worktrees::AddWorktreeRequest request;
  request.repo_path = std::move(working_dir);
  request.worktree_path = std::move(path);
  request.branch = std::move(branch);
  request.new_branch = new_branch;
  request.base_ref = std::move(base_ref);
  request.force = force;
  auto added = git::run_git_operation(
      runtime, [request = std::move(request)] { return git::worktrees::add_worktree(request); });
  if (!added) return unexpected(std::move(added.error().message));
  return with_value(worktree_reply(*added));
}

HostOpResult git_worktree_add_from_pr(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                                      git::worktrees::PrWorktreeRequest request) {
  auto added = git::run_git_operation(runtime, [gate, request = std::move(request)] {
    return git::worktrees::worktree_add_from_pr(request, gate);
  });
  if (!added) return unexpected(std::move(added.error().message));
  return with_value(worktree_reply(*added));
}

HostOpResult git_auto_create_worktree(core::Runtime& runtime, std::string working_dir) {
  auto added = git::run_git_operation(
      runtime, [repo = std::move(working_dir)] { return git::worktrees::auto_create_worktree(repo); });
  if (!added) return unexpected(std::move(added.error().message));
  return with_value(worktree_reply(*added));
}

HostOpResult git_pr_fetch_head(core::Runtime& runtime, const std::shared_ptr<git::FetchGate>& gate,
                               std::string working_dir, std::string remote, bool gitlab,
                               std::uint64_t number) {
  return git_record(runtime,
                    [gate, dir = std::move(working_dir), remote = std::move(remote), gitlab, number] {
                      return git::worktrees::pr_fetch_head(dir, remote, number, gitlab, gate);
                    });
}

HostRemovalResult git_worktree_remove(core::Runtime& runtime, std::string working_dir,
                                      std::string worktree_path, bool force, bool delete_branch) {
  // Sessions and terminals still running in the worktree are left as they are.
  auto removed = git::run_git_operation(
      runtime, [repo = std::move(working_dir), path = std::move(worktree_path), force, delete_branch] {
        return git::worktrees::remove_worktree(repo, path, force, delete_branch);
      });
  if (!removed) return unexpected(std::move(removed.error().message));
  return std::move(removed->branch_delete_error);
}

}  // namespace tavrin::engine::host_ops
