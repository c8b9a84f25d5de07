#include "engine/worktrees/worktree_operations.hpp"

#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/canonical_path.hpp"
#include "engine/git/branches.hpp"

namespace tavrin::engine::worktrees {

Result<std::vector<git::worktrees::WorktreeInfo>, std::string> list_worktrees(
    const std::filesystem::path& repo) {
  auto listed = git::worktrees::list_worktrees_plain_blocking(repo);
  if (!listed) return unexpected(listed.error().display());
  // Every repository lists at least its main worktree.
  if (listed->empty()) return unexpected(fmt::format("{} is not a git repository", repo.string()));
  return std::move(*listed);
}

Result<std::vector<std::string>, std::string> list_local_branches(const std::filesystem::path& repo) {
  auto branches = git::list_local_branches(repo);
  if (!branches) return unexpected(branches.error().display());
  return std::move(*branches);
}

std::optional<git::worktrees::WorktreeInfo> find_listed_worktree(
    const std::vector<git::worktrees::WorktreeInfo>& worktrees, std::string_view path) {
  for (const auto& info : worktrees) {
    if (info.path == path) return info;
  }
  std::error_code error;
  auto wanted = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return std::nullopt;
  for (const auto& info : worktrees) {
    auto listed = std::filesystem::canonical(std::filesystem::path(info.path), error);
    if (!error && listed == wanted) return info;
  }
  return std::nullopt;
}

nlohmann::json worktree_info_json(const git::worktrees::WorktreeInfo& info) {
  auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  return nlohmann::json{{"path", info.path},
                        {"head", optional(info.head)},
                        {"branch", optional(info.branch)},
                        {"is_bare", info.is_bare},
                        {"is_detached", info.is_detached},
                        {"is_main", info.is_main},
                        {"locked", info.locked},
                        {"locked_reason", optional(info.locked_reason)},
                        {"prunable", info.prunable},
                        {"prunable_reason", optional(info.prunable_reason)},
                        {"base_ref", optional(info.base_ref)},
                        {"pr_number", optional(info.pr_number)},
                        {"pr_url", optional(info.pr_url)}};
}

void WorktreeCreateIntents::begin(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  ++counts_[path];
}

void WorktreeCreateIntents::end(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::uint64_t WorktreeCreateIntents::count_for_path(const std::filesystem::path& path) const {
  const auto wanted = core::canonicalize_or_normalize(path);
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [registered, count] : counts_) {
    if (core::canonicalize_or_normalize(registered) == wanted) total += count;
  }
  return total;
}

}  // namespace tavrin::engine::worktrees
