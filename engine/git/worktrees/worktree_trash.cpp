#include "engine/git/worktrees/worktree_trash.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "core/atomic_file.hpp"
#include "core/canonical_path.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread_name.hpp"
#include "core/time.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/status.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOperationsTarget = "tavrin_engine::git_operations";
constexpr std::string_view kTrashTarget = "tavrin_engine::worktree_trash";
constexpr std::size_t kMaxNameChars = 64;
constexpr std::chrono::milliseconds kDeleteRetryDelay{200};

// The path without its last component; none for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  std::vector<std::string> components = path_components(path);
  if (components.empty() || (components.size() == 1 && components[0] == "/")) return std::nullopt;
  components.pop_back();
  fs::path parent;
  for (const std::string& component : components) parent /= component;
  return parent;
}

// The last component when it is an ordinary name.
std::string last_name(const fs::path& path) {
  std::vector<std::string> components = path_components(path);
  if (components.empty()) return {};
  const std::string& last = components.back();
  if (last == "/" || last == "." || last == "..") return {};
  return core::to_utf8_lossy(last);
}

bool is_allowed_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

void remove_if_empty(const fs::path& dir) {
  std::error_code ignored;
  fs::remove(dir, ignored);  // refuses a folder that is not empty
}

std::mutex claims_mutex;
std::set<fs::path, PathComponentsLess>& claims() {
  static std::set<fs::path, PathComponentsLess> paths;
  return paths;
}

// The ".git" file of a linked worktree names its git directory.
std::optional<fs::path> linked_git_dir(const fs::path& worktree_path) {
  const fs::path dot_git = worktree_path / ".git";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(dot_git, error))) return std::nullopt;
  auto text = core::read_file(dot_git);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string_view dir = core::trim(line.substr(kPrefix.size()));
  if (dir.empty()) return std::nullopt;
  if (dir.starts_with('/')) return fs::path(dir);
  return worktree_path / dir;
}

bool entry_exists_unfollowed(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

// ---- the move ----

bool can_move_worktree_to_trash(const fs::path& worktree_path, const WorktreeInfo& worktree, bool force) {
  if (worktree.is_main || worktree.is_bare || worktree.locked) return false;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(worktree_path, error))) return false;
  auto git_dir = linked_git_dir(worktree_path);
  if (!git_dir) return false;
  if (force) return true;
  // Submodules and uncommitted work are git's to refuse; only then is the fast road safe.
  if (entry_exists_unfollowed(worktree_path / ".gitmodules")) return false;
  if (fs::exists(*git_dir / "modules", error)) return false;
  return is_working_tree_clean(worktree_path);
}

fs::path worktree_trash_path(const fs::path& worktree_path, const std::vector<std::string>& other_paths,
                             const fs::path& common_dir) {
  auto parent = parent_of(worktree_path);
  if (!parent) return common_dir / std::string(kTrashDirName);
  const fs::path normalized_parent = core::canonicalize_or_normalize(*parent);
  for (const std::string& other : other_paths) {
    if (path_is_within(normalized_parent, core::canonicalize_or_normalize(other)))
      return common_dir / std::string(kTrashDirName);
  }
  return *parent / std::string(kTrashDirName);
}

std::string trash_entry_name(const fs::path& worktree_path, std::int64_t now_ms, const core::Uuid& id) {
  const std::string name = last_name(worktree_path);
  std::string cleaned;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < kMaxNameChars; ++chars) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cleaned += length == 1 && is_allowed_name_char(lead) ? static_cast<char>(lead) : '_';
    i += length;
  }
  const std::int64_t stamp = std::max<std::int64_t>(now_ms, 0);
  if (cleaned.empty()) return fmt::format("{}-{}", stamp, id.to_string());
  return fmt::format("{}-{}-{}", stamp, id.to_string(), cleaned);
}

Result<fs::path, std::error_code> move_worktree_into_trash(const fs::path& trash_root,
                                                           const fs::path& worktree_path) {
  std::error_code error;
  fs::create_directories(trash_root, error);
  if (error) return unexpected(error);
  const fs::path entry = trash_root / trash_entry_name(worktree_path, core::now_ms(), core::Uuid::new_v4());
  fs::rename(worktree_path, entry, error);
  if (error) {
    remove_if_empty(trash_root);
    return unexpected(error);
  }
  return entry;
}

Result<void, GitError> drop_moved_worktree_entry(std::string_view repo_path, std::string_view worktree_path,
                                                 bool force) {
  GitCommand command = git_command();
  command.current_dir(fs::path(repo_path)).args({"worktree", "remove"});
  if (force) command.arg("--force");
  command.arg(std::string(worktree_path));
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("worktree remove", output.error().message));
  if (output->success()) return {};
  std::string err(core::trim(output->stderr_text()));
  return unexpected(GitError(err.empty() ? std::string("git worktree remove failed") : err));
}

Result<bool, GitError> try_move_worktree_to_trash(const WorktreeInfo& worktree, std::string_view repo_path,
                                                  const std::vector<std::string>& other_paths, bool force) {
  const fs::path path(worktree.path);
  if (!can_move_worktree_to_trash(path, worktree, force)) return false;
  auto common_dir = git_common_dir(fs::path(repo_path));
  if (!common_dir) return false;
  const fs::path trash_root = worktree_trash_path(path, other_paths, *common_dir);

  auto entry = move_worktree_into_trash(trash_root, path);
  if (!entry) {
    log::debug(kOperationsTarget, "worktree could not be moved to trash; removing in place error={} path={}",
               entry.error().message(), worktree.path);
    return false;
  }
  auto dropped = drop_moved_worktree_entry(repo_path, worktree.path, force);
  if (dropped) {
    spawn_trash_purge(trash_root, *entry);  // a failed start leaves the entry to a later sweep
    return true;
  }
  log::warn(kOperationsTarget, "git refused to drop a detached worktree; restoring it error={} path={}",
            dropped.error().message, worktree.path);
  std::error_code restore_error;
  fs::rename(*entry, path, restore_error);
  if (restore_error) {
    return unexpected(
        GitError(fmt::format("git worktree remove failed ({}) and the worktree could not be moved "
                             "back from {}: {}",
                             dropped.error().message, entry->string(), restore_error.message())));
  }
  remove_if_empty(trash_root);
  return false;
}

// ---- purges and sweeps ----

bool claim_trash_purge(const fs::path& path) {
  std::lock_guard lock(claims_mutex);
  return claims().insert(path).second;
}

void release_trash_purge_claim(const fs::path& path) {
  std::lock_guard lock(claims_mutex);
  claims().erase(path);
}

std::optional<std::error_code> delete_trash_entry(const fs::path& path) {
  return delete_trash_entry(path, remove_tree);
}

std::optional<std::error_code> delete_trash_entry(const fs::path& path, const TreeRemover& remove) {
  const std::error_code first = remove(path);
  if (!first || first == std::errc::no_such_file_or_directory) return std::nullopt;
  std::this_thread::sleep_for(kDeleteRetryDelay);
  const std::error_code second = remove(path);
  if (!second || second == std::errc::no_such_file_or_directory) return std::nullopt;
  return first;
}

bool spawn_trash_purge(const fs::path& trash_root, const fs::path& entry) {
  (void)claim_trash_purge(entry);
  try {
    std::thread([trash_root, entry] {
      core::name_this_thread("worktree-trash");
      purge_trash_entry(trash_root, entry);
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    release_trash_purge_claim(entry);
    log::warn(kTrashTarget, "failed to spawn worktree trash purge error={}", e.what());
    return false;
  }
}

void purge_trash_entry(const fs::path& trash_root, const fs::path& entry) {
  if (auto error = delete_trash_entry(entry)) {
    log::warn(kTrashTarget, "failed to delete removed worktree from trash error={} path={}", error->message(),
              entry.string());
  }
  release_trash_purge_claim(entry);
  (void)sweep_stale_trash(trash_root, core::now_ms());
  remove_if_empty(trash_root);
}

std::optional<std::uint64_t> trash_entry_timestamp(std::string_view name) {
  std::size_t digits = 0;
  unsigned __int128 stamp = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    const unsigned digit = static_cast<unsigned>(name[digits] - '0');
    if (stamp > (kMax - digit) / 10) return std::nullopt;  // does not fit 128 bits
    stamp = stamp * 10 + digit;
    ++digits;
  }
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return std::nullopt;
  std::string_view rest = name.substr(digits + 1);
  if (rest.size() < 36) return std::nullopt;
  auto id = core::Uuid::parse(rest.substr(0, 36));
  if (!id || (id->bytes()[6] >> 4) != 4) return std::nullopt;
  if (rest.size() > 36 && rest[36] != '-') return std::nullopt;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  return stamp > max ? max : static_cast<std::uint64_t>(stamp);
}

std::size_t sweep_stale_trash(const fs::path& trash_root, std::int64_t now_ms) {
  std::error_code error;
  fs::directory_iterator it(trash_root, error);
  if (error) return 0;
  const std::uint64_t now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
  std::size_t removed = 0;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name)) continue;
    auto stamp = trash_entry_timestamp(name);
    if (!stamp || (*stamp >= now ? 0 : now - *stamp) < static_cast<std::uint64_t>(kStaleTrashMs)) continue;
    const fs::path entry = trash_root / name;
    std::error_code status_error;
    if (!fs::is_directory(fs::symlink_status(entry, status_error))) continue;
    if (!claim_trash_purge(entry)) continue;  // its own purge thread is on it
    if (auto failure = delete_trash_entry(entry)) {
      log::warn(kTrashTarget, "failed to sweep stale worktree trash entry error={} path={}",
                failure->message(), entry.string());
    } else {
      ++removed;
    }
    release_trash_purge_claim(entry);
  }
  return removed;
}

void sweep_worktree_trash_of_repositories(const std::vector<fs::path>& repositories) {
  const std::int64_t now = core::now_ms();
  std::set<fs::path> seen;
  for (const fs::path& repo : repositories) {
    std::error_code error;
    if (!fs::is_directory(repo, error)) continue;
    std::vector<fs::path> candidates;
    if (auto parent = parent_of(repo)) candidates.push_back(*parent / std::string(kTrashDirName));
    if (auto common_dir = git_common_dir(repo))
      candidates.push_back(*common_dir / std::string(kTrashDirName));
    for (const fs::path& candidate : candidates) {
      if (!seen.insert(candidate.lexically_normal()).second) continue;
      if (!fs::is_directory(candidate, error)) continue;
      const std::size_t removed = sweep_stale_trash(candidate, now);
      if (removed > 0)
        log::info(kTrashTarget, "swept stale worktree trash removed={} root={}", removed, candidate.string());
      remove_if_empty(candidate);
    }
  }
}

}  // namespace tavrin::engine::git::worktrees
