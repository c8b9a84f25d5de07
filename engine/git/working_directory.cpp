#include "engine/git/working_directory.hpp"

#include <fmt/core.h>

#include "core/text.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_add.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"

namespace tavrin::engine::git {

namespace {

MaterializedWorkingDirectory in_worktree(git::worktrees::WorktreeInfo worktree) {
  std::string path = worktree.path;
  return MaterializedWorkingDirectory{std::move(path), std::move(worktree)};
}

}  // namespace

Result<MaterializedWorkingDirectory, GitError> materialize_working_directory(
    const WorkingDirectoryRequest& request) {
  if (request.working_dir) {
    std::string_view explicit_dir = core::trim(*request.working_dir);
    // The project's own directory, however written, still gets the worktree it asks for.
    if (!explicit_dir.empty() && !git::worktrees::same_path(explicit_dir, request.project_path))
      return MaterializedWorkingDirectory{std::string(explicit_dir), std::nullopt};
  }

  if (!request.branch) {
    if (!request.auto_worktree) return MaterializedWorkingDirectory{request.project_path, std::nullopt};
    return in_worktree(TAVRIN_TRY_VALUE(git::worktrees::auto_create_worktree(request.project_path)));
  }

  const std::string branch(core::trim(*request.branch));
  TAVRIN_TRY(check_branch_name(branch));

  std::optional<std::string> base_ref;
  std::string_view given_base = request.base_ref ? core::trim(*request.base_ref) : std::string_view();
  if (given_base.empty()) {
    // Branch from wherever the project stands; an unreadable branch leaves git's default.
    base_ref = current_branch(request.project_path).value_or(std::nullopt);
  } else if (!is_safe_user_ref(given_base)) {
    return unexpected(GitError(fmt::format("invalid base ref: {}", given_base)));
  } else {
    base_ref = std::string(given_base);
  }

  const std::string path =
      TAVRIN_TRY_VALUE(git::worktrees::derive_worktree_path(request.project_path, branch));
  if (request.strict && request.creation_check) {
    if (auto allowed = request.creation_check(request.project_path, path, branch); !allowed)
      return unexpected(GitError(std::move(allowed.error())));
  }
  return in_worktree(TAVRIN_TRY_VALUE(
      git::worktrees::add_worktree(git::worktrees::AddWorktreeRequest{.repo_path = request.project_path,
                                                                      .worktree_path = path,
                                                                      .branch = branch,
                                                                      .base_ref = std::move(base_ref),
                                                                      .new_branch = true,
                                                                      .fail_if_exists = request.strict})));
}

}  // namespace tavrin::engine::git
