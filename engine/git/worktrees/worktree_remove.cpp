#include "engine/git/worktrees/worktree_remove.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/history/branch_changes.hpp"
#include "engine/git/worktrees/pr_worktree.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"
#include "engine/git/worktrees/worktree_trash.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";
constexpr int kRemoveAttempts = 3;

// The listed worktree `worktree_path` names, as written or resolved.
std::optional<WorktreeInfo> find_listed(const std::vector<WorktreeInfo>& worktrees,
                                        std::string_view worktree_path) {
  const auto canonical = canonical_text(std::string(worktree_path));
  for (const WorktreeInfo& worktree : worktrees) {
    if (worktree.path == worktree_path) return worktree;
    if (!canonical) continue;
    if (auto listed = canonical_text(worktree.path); listed && *listed == *canonical) return worktree;
  }
  return std::nullopt;
}

struct Attempt {
  std::optional<std::string> error;
  bool removed = false;
};

Attempt remove_in_place_once(std::string_view repo_path, std::string_view worktree_path, bool force) {
  auto output = run_git_worktree_remove(repo_path, worktree_path, force);
  if (!output) return {GitError::failed("worktree remove", output.error().message).message, false};
  if (output->success()) return {std::nullopt, true};
  std::string err(core::trim(output->stderr_text()));
  if (err.find("is not a working tree") != std::string::npos) return {std::nullopt, false};
  return {err.empty() ? std::string("git worktree remove failed") : err, false};
}

bool is_transient_not_empty(const std::string& error) {
  const std::string lower = core::ascii_lower(error);
  return lower.find("directory not empty") != std::string::npos ||
         lower.find("enotempty") != std::string::npos;
}

// git's removal, retried while a process still fills the directory.
Result<bool, GitError> remove_in_place(std::string_view repo_path, std::string_view worktree_path,
                                       bool force) {
  bool saw_not_empty = false;
  Attempt attempt;
  for (int number = 1; number <= kRemoveAttempts; ++number) {
    attempt = remove_in_place_once(repo_path, worktree_path, force);
    if (!attempt.error || number == kRemoveAttempts || !is_transient_not_empty(*attempt.error)) break;
    saw_not_empty = true;
    log::warn(kLogTarget, "git worktree remove hit a transient ENOTEMPTY; retrying attempt={} error={}",
              number, *attempt.error);
    std::this_thread::sleep_for(kRemoveRetryDelay);
  }
  if (!attempt.error && saw_not_empty) {
    struct stat info;
    if (::stat(std::string(worktree_path).c_str(), &info) == 0) {
      return unexpected(
          GitError(fmt::format("git reported the worktree removed but {} still exists on disk (a process is "
                               "likely still writing to it)",
                               worktree_path)));
    }
  }
  if (attempt.error) return unexpected(GitError(std::move(*attempt.error)));
  return attempt.removed;
}

// Drops what we keep about a removed worktree's branch; failures are logged.
std::optional<std::string> clean_up_branch(std::string_view repo_path, const std::string& branch, bool force,
                                           bool delete_branch_too) {
  const fs::path repo(repo_path);
  const WorktreeMetaMap rows = read_worktree_sidecar_for_repo(repo);
  if (auto row = rows.find(branch); row != rows.end() && row->second.pr_number) {
    const std::uint64_t number = *row->second.pr_number;
    const bool shared = std::any_of(rows.begin(), rows.end(), [&](const auto& other) {
      return other.first != branch && other.second.pr_number == number;
    });
    if (!shared) {
      if (auto deleted = git::worktrees::delete_git_ref(repo, git::worktrees::pr_tracking_ref(number));
          !deleted) {
        log::warn(kLogTarget, "failed to remove PR tracking ref error={} branch={} pr_number={}",
                  deleted.error().message, branch, number);
      }
    }
  }
  if (auto removed = remove_worktree_meta(repo, branch); !removed) {
    log::warn(kLogTarget, "failed to remove worktree sidecar entry error={} branch={}",
              removed.error().message, branch);
  }
  if (!delete_branch_too) return std::nullopt;
  auto deleted = history::delete_branch(repo, branch, force);
  if (deleted) return std::nullopt;
  log::warn(kLogTarget, "branch deletion after worktree removal failed error={} branch={}",
            deleted.error().message, branch);
  return std::move(deleted.error().message);
}

}  // namespace

Result<CommandOutput, GitError> run_git_worktree_remove(std::string_view repo_path,
                                                        std::string_view worktree_path, bool force) {
  GitCommand command = git_command();
  command.current_dir(fs::path(repo_path)).args({"worktree", "remove"});
  if (force) command.arg("--force");
  command.arg(std::string(worktree_path));
  return command.output();
}

Result<WorktreeRemoval, GitError> remove_worktree(std::string_view repo_path, std::string_view worktree_path,
                                                  bool force, bool delete_branch) {
  if (core::trim(worktree_path).empty()) return unexpected(GitError("worktree path is empty"));
  const auto worktrees = list_worktrees_blocking(fs::path(repo_path)).value_or(std::vector<WorktreeInfo>());
  const std::optional<WorktreeInfo> listed = find_listed(worktrees, worktree_path);

  WorktreeRemoval removal;
  bool moved = false;
  if (listed) {
    std::vector<std::string> other_paths;
    for (const WorktreeInfo& worktree : worktrees) {
      if (!worktree.is_bare && worktree.path != listed->path) other_paths.push_back(worktree.path);
    }
    moved = TAVRIN_TRY_VALUE(try_move_worktree_to_trash(*listed, repo_path, other_paths, force));
  }
  removal.actually_removed = moved || TAVRIN_TRY_VALUE(remove_in_place(repo_path, worktree_path, force));

  if (listed && listed->branch)
    removal.branch_delete_error = clean_up_branch(repo_path, *listed->branch, force, delete_branch);
  return removal;
}

void cleanup_auto_created_worktree(const fs::path& repo_dir, std::string_view worktree_path) {
  auto removed = remove_worktree(core::to_utf8_lossy(repo_dir.native()), worktree_path, true, true);
  if (!removed) {
    log::warn(kLogTarget, "failed to clean up auto-created worktree {}: {}", worktree_path,
              removed.error().message);
  }
}

}  // namespace tavrin::engine::git::worktrees
