#include "engine/git/worktrees/worktree_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <random>

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr int kDerivedCandidates = 16;
constexpr int kAutoAttempts = 16;
constexpr std::size_t kMaxLeafBytes = 40;

bool is_ordinary_name(std::string_view component) {
  return component != "/" && component != "." && component != "..";
}

std::string join_components(const std::vector<std::string>& components) {
  std::string text;
  for (const std::string& component : components) {
    if (!text.empty() && text != "/") text += '/';
    text += component;
  }
  return text;
}

// `child` below `parent`, as a path join writes it.
std::string join_text(std::string_view parent, std::string_view child) {
  if (parent.empty()) return std::string(child);
  if (parent.ends_with('/')) return fmt::format("{}{}", parent, child);
  return fmt::format("{}/{}", parent, child);
}

// Something is there (symbolic links followed).
bool exists_on_disk(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string_view trim_dashes_and_dots(std::string_view text) {
  while (!text.empty() && (text.front() == '-' || text.front() == '.')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '-' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

bool looks_like_windows_path(std::string_view path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         path.starts_with("\\\\");
}

}  // namespace

std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> components;
  if (text.starts_with('/')) components.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    // A leading "." says "relative to here"; anywhere else it adds nothing.
    if (!part.empty() && (part != "." || (start == 0 && components.empty()))) components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

bool PathComponentsLess::operator()(const fs::path& a, const fs::path& b) const {
  return path_components(a) < path_components(b);
}

std::optional<std::string> canonical_text(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return core::to_utf8_lossy(canonical.native());
}

std::optional<std::string> sanitize_branch_for_path(std::string_view branch) {
  std::string mapped;
  for (unsigned char c : core::trim(branch)) {
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already mapped
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    const char out = keep ? static_cast<char>(c) : '-';
    if (out == '-' && !mapped.empty() && mapped.back() == '-') continue;
    mapped += out;
  }
  std::string_view trimmed = trim_dashes_and_dots(mapped);
  if (trimmed.size() > kMaxLeafBytes) trimmed = trim_dashes_and_dots(trimmed.substr(0, kMaxLeafBytes));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string sibling_worktree_dir(std::string_view repo_path, std::string_view leaf) {
  std::string path(repo_path);
  if (looks_like_windows_path(path)) std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> components = path_components(path);
  std::string name = "repo";
  if (!components.empty() && is_ordinary_name(components.back())) name = components.back();
  if (!components.empty()) components.pop_back();
  const std::string parent = join_components(components);
  return join_text(parent.empty() ? std::string_view(".") : std::string_view(parent),
                   fmt::format("{}-{}", name, leaf));
}

std::optional<WorktreeInfo> is_worktree_path_taken(const std::vector<WorktreeInfo>& worktrees,
                                                   std::string_view candidate) {
  for (const WorktreeInfo& worktree : worktrees) {
    if (worktree.path == candidate) return worktree;
  }
  auto canonical_candidate = canonical_text(std::string(candidate));
  if (!canonical_candidate) return std::nullopt;
  for (const WorktreeInfo& worktree : worktrees) {
    auto listed = canonical_text(worktree.path);
    if (listed && same_path(*listed, *canonical_candidate)) return worktree;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> split_repo_parent_and_name(std::string_view repo_path) {
  std::string_view trimmed = repo_path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::vector<std::string> components = path_components(std::string(trimmed));
  std::string name(trimmed);
  if (!components.empty() && is_ordinary_name(components.back())) name = components.back();
  if (!components.empty()) components.pop_back();
  std::string parent = join_components(components);
  if (parent.empty()) parent = std::string(trimmed);
  return {parent, name};
}

std::string random_worktree_suffix() {
  thread_local std::mt19937 engine{std::random_device{}()};
  const std::uint32_t bits = static_cast<std::uint32_t>(engine()) & 0x0FFF'FFFFu;
  return fmt::format("{:07x}", bits);
}

Result<std::string, GitError> derive_worktree_path(std::string_view repo_path, std::string_view branch,
                                                   const std::function<std::string()>& suffix) {
  if (core::trim(repo_path).empty()) return unexpected(GitError("repo_path is empty"));
  auto leaf = sanitize_branch_for_path(branch);
  if (!leaf)
    return unexpected(GitError(fmt::format("branch name has no usable path characters: {}", branch)));

  const auto worktrees =
      list_worktrees_blocking(std::string(repo_path)).value_or(std::vector<WorktreeInfo>());
  auto is_free = [&](const std::string& candidate) {
    return !is_worktree_path_taken(worktrees, candidate) && !exists_on_disk(candidate);
  };
  std::string candidate = sibling_worktree_dir(repo_path, *leaf);
  if (is_free(candidate)) return candidate;
  for (int attempt = 0; attempt < kDerivedCandidates; ++attempt) {
    candidate = sibling_worktree_dir(repo_path, fmt::format("{}-{}", *leaf, suffix()));
    if (is_free(candidate)) return candidate;
  }
  return unexpected(GitError(fmt::format("failed to derive a unique worktree path for branch {}", branch)));
}

Result<AutoWorktreeIdentity, GitError> pick_auto_worktree_identity(
    std::string_view repo_path, const std::vector<std::string>& local_branches,
    const std::vector<WorktreeInfo>& worktrees, const std::function<std::string()>& suffix) {
  if (core::trim(repo_path).empty()) return unexpected(GitError("repo_path is empty"));
  auto [parent, name] = split_repo_parent_and_name(repo_path);
  for (int attempt = 0; attempt < kAutoAttempts; ++attempt) {
    const std::string id = suffix();
    AutoWorktreeIdentity identity{fmt::format("auto/{}", id),
                                  join_text(parent, fmt::format("{}-{}", name, id))};
    const bool branch_taken =
        std::any_of(local_branches.begin(), local_branches.end(),
                    [&](const std::string& b) { return b == identity.branch || b == id; });
    const bool path_listed = std::any_of(worktrees.begin(), worktrees.end(),
                                         [&](const WorktreeInfo& w) { return w.path == identity.path; });
    if (!branch_taken && !path_listed && !exists_on_disk(identity.path)) return identity;
  }
  return unexpected(GitError("failed to generate a unique auto-worktree id"));
}

}  // namespace tavrin::engine::git::worktrees
