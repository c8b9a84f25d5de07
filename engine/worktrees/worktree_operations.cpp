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
  add(core::canonicalize_or_normalize(path));
}

void WorktreeCreateIntents::end(const std::filesystem::path& path) {
  remove(core::canonicalize_or_normalize(path));
}

void WorktreeCreateIntents::add(const std::filesystem::path& canonical) {
  std::lock_guard lock(mutex_);
  ++counts_[canonical];
}

void WorktreeCreateIntents::remove(const std::filesystem::path& canonical) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(canonical);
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

namespace {

// True when `path` is `dir` or lies below it, compared component by component.
bool is_at_or_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto inner = path.begin();
  for (const auto& part : dir) {
    if (inner == path.end() || *inner != part) return false;
    ++inner;
  }
  return true;
}

}  // namespace

std::uint64_t WorktreeCreateIntents::count_under(const std::filesystem::path& dir) const {
  const auto wanted = core::canonicalize_or_normalize(dir);
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [registered, count] : counts_) {
    // Registered paths are canonicalised again: a directory that did not
    // exist at registration may have been created since (or be a link).
    if (is_at_or_below(core::canonicalize_or_normalize(registered), wanted)) total += count;
  }
  return total;
}

WorktreeCreateIntent& WorktreeCreateIntent::operator=(WorktreeCreateIntent&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    registry_ = std::move(other.registry_);
  }
  return *this;
}

void WorktreeCreateIntent::release() {
  // The key as registered: the directory's canonical form may have changed
  // since (it was created, or a link moved).
  if (auto registry = std::move(registry_)) registry->remove(path_);
}

WorktreeCreateIntent register_create_intent(std::shared_ptr<WorktreeCreateIntents> registry,
                                            const std::filesystem::path& path) {
  auto canonical = core::canonicalize_or_normalize(path);
  registry->add(canonical);
  return WorktreeCreateIntent(std::move(canonical), std::move(registry));
}

void release_create_intent(WorktreeCreateIntent intent) {
  // Dropping the guard at the end of this call releases it.
  (void)intent;
}

std::uint64_t count_create_intents_under(const WorktreeCreateIntents& registry,
                                         const std::filesystem::path& dir) {
  return registry.count_under(dir);
}

}  // namespace tavrin::engine::worktrees
