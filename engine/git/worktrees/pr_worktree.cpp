#include "engine/git/worktrees/pr_worktree.hpp"

#include <mutex>

#include <fmt/core.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"

namespace tavrin::engine::git::worktrees {

namespace {

// The text when it holds more than white space.
std::optional<std::string> nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string pr_tracking_ref(std::uint64_t number) {
  return fmt::format("refs/tavrin/pr/{}", number);
}

Result<core::JsonValue, std::variant<PrForgeError, std::string>> add_pr_worktree(
    PrWorktreeRequest request, const ResolvePrFetchTarget& resolve_fetch_target,
    const AddWorktreeFromPr& add_worktree_from_pr) {
  auto target = resolve_fetch_target(request.repo_path, request.number);
  if (!target) return unexpected(std::move(target.error()));
  request.remote = std::move(target->remote);
  request.gitlab = target->gitlab;
  auto added = add_worktree_from_pr(request);
  if (!added) return unexpected(std::move(added.error()));
  return std::move(*added);
}

Result<git::worktrees::WorktreeInfo, git::GitError> record_pr_worktree_meta(
    const PrWorktreeRequest& request, git::worktrees::WorktreeInfo entry) {
  // A reused worktree keeps the base ref it was made from.
  std::string base_ref =
      nonblank(request.base_branch).value_or(entry.base_ref.value_or(pr_tracking_ref(request.number)));
  const std::optional<std::string> pr_url = nonblank(request.pr_url);

  auto common_dir = git::git_common_dir(request.repo_path);
  if (!common_dir) return unexpected(git::GitError("could not resolve git common dir"));
  {
    auto mutex = git::repository_lock(*common_dir);
    std::lock_guard lock(*mutex);
    git::worktrees::WorktreeMetaMap rows = git::worktrees::read_worktree_sidecar(*common_dir);
    git::worktrees::WorktreeMetaEntry& row = rows[request.branch];
    if (std::string_view trimmed = core::trim(base_ref); !trimmed.empty())
      row.base_ref = std::string(trimmed);
    row.pr_number = request.number;
    if (pr_url) row.pr_url = pr_url;
    TAVRIN_TRY(
        git::worktrees::write_worktree_sidecar(*common_dir, git::worktrees::SidecarFile{1, std::move(rows)}));
  }
  entry.base_ref = std::move(base_ref);
  entry.pr_number = request.number;
  if (pr_url) entry.pr_url = pr_url;
  return entry;
}

Result<void, git::GitError> delete_git_ref(const std::filesystem::path& dir, std::string_view ref) {
  auto output = git::git_command().current_dir(dir).args({"update-ref", "-d", ref}).output();
  if (!output)
    return unexpected(
        git::GitError(fmt::format("git update-ref failed for {}: {}", ref, output.error().message)));
  if (!output->success()) {
    return unexpected(git::GitError(
        fmt::format("git update-ref failed for {}: {}", ref, core::trim(output->stderr_text()))));
  }
  return {};
}

}  // namespace tavrin::engine::git::worktrees
