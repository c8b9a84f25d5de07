#include "engine/git/directory_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "core/io_error.hpp"
#include "core/text.hpp"
#include "engine/git/clone.hpp"
#include "engine/git/code_points.hpp"
#include "engine/git/command.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

std::string extension_of(std::string_view name) {
  if (name == "..") return "";
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

// Asks git which of `entries` it ignores; leaves every mark unset when git
// cannot answer (missing, not a repository, an unexpected exit).
void mark_ignored(const fs::path& dir, std::vector<DirectoryEntry>& entries) {
  std::string names;
  for (const DirectoryEntry& entry : entries) {
    names += entry.name;
    names += '\0';
  }
  // The names go in while git's answer is read, so neither side can block on
  // a full pipe.
  auto output = read_only_git_command(dir).args({"check-ignore", "--stdin", "-z"}).output_with_input(names);
  if (!output || (output->status.code != 0 && output->status.code != 1)) return;
  std::unordered_set<std::string_view> ignored;
  std::string_view rest = output->out;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    std::string_view piece = rest.substr(0, nul);
    if (!piece.empty() && core::is_valid_utf8(piece)) ignored.insert(piece);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  for (DirectoryEntry& entry : entries) entry.is_git_ignored = ignored.contains(entry.name);
}

}  // namespace

Result<std::vector<DirectoryEntry>, GitError> list_directory(std::string_view path, bool show_hidden) {
  const fs::path dir = expand_tilde(path, home_directory());
  const std::string shown = core::to_utf8_lossy(dir.string());
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return unexpected(GitError("Directory not found: " + shown));
  if (!S_ISDIR(info.st_mode)) return unexpected(GitError("Path is not a directory: " + shown));
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    return unexpected(GitError("Failed to read directory " + shown + ": " + core::os_error_text(errno)));
  }

  std::vector<DirectoryEntry> entries;
  while (dirent* raw = ::readdir(handle)) {
    std::string_view raw_name = raw->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    DirectoryEntry entry;
    entry.name = core::to_utf8_lossy(raw_name);
    entry.is_hidden = entry.name.starts_with('.');
    if (entry.is_hidden && !show_hidden) continue;
    fs::path full = dir / raw_name;
    struct stat own {};
    if (::lstat(full.c_str(), &own) != 0) continue;
    entry.is_symlink = S_ISLNK(own.st_mode);
    entry.is_dir = S_ISDIR(own.st_mode);
    entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(own.st_size);
    if (own.st_mtim.tv_sec >= 0) {
      entry.modified = static_cast<std::uint64_t>(own.st_mtim.tv_sec) * 1000 +
                       static_cast<std::uint64_t>(own.st_mtim.tv_nsec) / 1'000'000;
    }
    entry.extension = core::to_utf8_lossy(extension_of(raw_name));
    entry.path = core::to_utf8_lossy(full.string());
    entries.push_back(std::move(entry));
  }
  ::closedir(handle);

  if (!entries.empty()) mark_ignored(dir, entries);

  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(lowercase_for_sorting(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool a_dir = entries[a.second].is_dir, b_dir = entries[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  return sorted;
}

}  // namespace tavrin::engine::git
