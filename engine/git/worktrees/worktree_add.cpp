#include "engine/git/worktrees/worktree_add.hpp"

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/branches.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

bool is_existing_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The listed entry of `target`, whatever its branch.
std::optional<WorktreeInfo> find_entry_for(const std::vector<WorktreeInfo>& worktrees,
                                           const fs::path& target) {
  const auto canonical_target = canonical_text(target);
  for (const WorktreeInfo& worktree : worktrees) {
    if (same_path(worktree.path, target)) return worktree;
    if (!canonical_target) continue;
    auto listed = canonical_text(worktree.path);
    if (listed && same_path(*listed, *canonical_target)) return worktree;
  }
  return std::nullopt;
}

// Git made the worktree but does not list it (yet): answer what we know.
WorktreeInfo synthetic_entry(const AddWorktreeRequest& request, const fs::path& target) {
  WorktreeInfo info;
  info.path = canonical_text(target).value_or(core::to_utf8_lossy(target.native()));
  info.branch = request.branch;
  if (request.new_branch) info.base_ref = request.base_ref;
  return info;
}

Result<WorktreeInfo, GitError> reuse_or_refuse(const AddWorktreeRequest& request, const fs::path& target,
                                               WorktreeInfo existing) {
  if (request.fail_if_exists) {
    return unexpected(GitError(
        fmt::format("worktree path {} on branch {} already exists", target.string(), request.branch)));
  }
  return existing;
}

bool has_start_point(const std::optional<std::string>& base_ref) {
  return base_ref && !base_ref->empty();
}

}  // namespace

fs::path absolutize_worktree_path(std::string_view repo_path, std::string_view worktree_path) {
  if (worktree_path.starts_with('/')) return fs::path(worktree_path);
  std::error_code error;
  fs::path base = fs::canonical(fs::path(repo_path), error);
  if (error) base = fs::path(repo_path);
  return base / fs::path(worktree_path);
}

std::optional<WorktreeInfo> find_reusable_worktree(const std::vector<WorktreeInfo>& worktrees,
                                                   const fs::path& target, std::string_view branch) {
  const auto canonical_target = canonical_text(target);
  if (!canonical_target) return std::nullopt;
  for (const WorktreeInfo& worktree : worktrees) {
    if (worktree.prunable) continue;
    if (!is_existing_directory(target)) continue;
    if (!worktree.branch || *worktree.branch != branch) continue;
    if (same_path(worktree.path, target)) return worktree;
    auto listed = canonical_text(worktree.path);
    if (listed && same_path(*listed, *canonical_target)) return worktree;
  }
  return std::nullopt;
}

std::optional<std::string> read_checkout_workers_setting(std::string_view repo_path) {
  auto output =
      git_command().current_dir(fs::path(repo_path)).args({"config", "--get", "checkout.workers"}).output();
  if (!output || !output->success()) return std::nullopt;
  return std::string(core::trim(output->stdout_text()));
}

Result<CommandOutput, GitError> run_git_worktree_add(const AddWorktreeRequest& request) {
  GitCommand command = git_command();
  command.current_dir(fs::path(request.repo_path));
  // Parallel checkout only pays off on large trees and costs start-up time on
  // small ones; a value the repository sets itself stays in force.
  auto workers = read_checkout_workers_setting(request.repo_path);
  if (!workers || workers->empty()) command.args({"-c", "checkout.workers=0"});
  command.args({"worktree", "add"});
  if (request.force) command.arg("--force");
  if (request.new_branch) {
    command.args({"-b", request.branch, "--", request.worktree_path});
    if (has_start_point(request.base_ref)) command.arg(*request.base_ref);
  } else {
    command.args({"--", request.worktree_path, request.branch});
  }
  return command.output();
}

Result<WorktreeInfo, GitError> add_worktree(const AddWorktreeRequest& request) {
  if (core::trim(request.worktree_path).empty()) return unexpected(GitError("worktree path is empty"));
  if (core::trim(request.branch).empty()) return unexpected(GitError("branch name is empty"));
  if (request.new_branch) TAVRIN_TRY(check_branch_name(request.branch));

  const fs::path target = absolutize_worktree_path(request.repo_path, request.worktree_path);
  const fs::path repo(request.repo_path);
  auto before = TAVRIN_TRY_VALUE(list_worktrees_blocking(repo));
  if (auto existing = find_reusable_worktree(before, target, request.branch))
    return reuse_or_refuse(request, target, std::move(*existing));

  auto output = run_git_worktree_add(request);
  if (!output) return unexpected(GitError::failed("worktree add", output.error().message));
  if (!output->success()) {
    // Another caller may have made the same worktree at the same moment.
    auto after = TAVRIN_TRY_VALUE(list_worktrees_blocking(repo));
    if (auto existing = find_reusable_worktree(after, target, request.branch))
      return reuse_or_refuse(request, target, std::move(*existing));
    std::string err(core::trim(output->stderr_text()));
    return unexpected(GitError(err.empty() ? std::string("git worktree add failed") : err));
  }

  if (request.new_branch && has_start_point(request.base_ref)) {
    if (auto stored = set_worktree_meta(repo, request.branch, *request.base_ref); !stored) {
      log::warn(kLogTarget, "failed to persist worktree base_ref error={} branch={}", stored.error().message,
                request.branch);
    }
  }
  auto after = TAVRIN_TRY_VALUE(list_worktrees_blocking(repo));
  if (auto entry = find_entry_for(after, target)) return std::move(*entry);
  return synthetic_entry(request, target);
}

Result<WorktreeInfo, GitError> auto_create_worktree(std::string_view repo_path) {
  if (core::trim(repo_path).empty()) return unexpected(GitError("repo_path is empty"));
  const fs::path repo(repo_path);
  auto branches = list_local_branches(repo).value_or(std::vector<std::string>());
  auto worktrees = list_worktrees_blocking(repo).value_or(std::vector<WorktreeInfo>());
  auto identity = TAVRIN_TRY_VALUE(pick_auto_worktree_identity(repo_path, branches, worktrees));
  auto base_ref = current_branch(repo).value_or(std::nullopt);
  return add_worktree(AddWorktreeRequest{.repo_path = std::string(repo_path),
                                         .worktree_path = identity.path,
                                         .branch = identity.branch,
                                         .base_ref = std::move(base_ref),
                                         .new_branch = true});
}

}  // namespace tavrin::engine::git::worktrees
