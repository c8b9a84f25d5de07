#include "engine/git/repository.hpp"

#include <map>

#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

fs::path repository_identity_path(const fs::path& path) {
  return canonical_or_same(git_common_dir(path).value_or(path));
}

std::shared_ptr<std::mutex> repository_lock(const fs::path& path) {
  // Entries are never removed: a repository's mutex must stay the same for as
  // long as anyone may hold it, and the set of repositories stays small.
  static std::mutex registry_mutex;
  static std::map<fs::path, std::shared_ptr<std::mutex>> registry;

  fs::path key = canonical_or_same(path);
  std::lock_guard lock(registry_mutex);
  auto [entry, inserted] = registry.try_emplace(std::move(key));
  if (inserted) entry->second = std::make_shared<std::mutex>();
  return entry->second;
}

}  // namespace tavrin::engine::git
