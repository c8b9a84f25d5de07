#pragma once

// What the per-agent cache files under `cache/` share: their one place under
// the data root, the whole-file replace, and the register of agents whose
// last discovery came back empty.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::agents::detail {

/// `<data root>/cache/<agent id><suffix>`, the data root as `core::storage_root`
/// gives it on every call; none when it is unknown or the id is empty or
/// holds '/' or NUL, which could not stay one file name inside `cache/`.
std::optional<std::filesystem::path> cache_file(std::string_view agent_id, std::string_view suffix);

/// Replaces `path` whole: a temporary sibling unique to this write, synced
/// and renamed over it, so concurrent writers in any number of processes
/// leave one writer's complete text. Any failure leaves the old file and is
/// not reported: the caches are a convenience.
void replace_whole(const std::filesystem::path& path, const std::string& text);

/// Agents marked with the monotonic time of their last empty discovery.
class CooldownRegister {
 public:
  using Clock = std::chrono::steady_clock;

  /// Marks the agent at `now`, or removes its mark.
  void note(std::string_view agent_id, bool mark, Clock::time_point now);
  /// True while the agent is marked and fewer than `cooldown` whole seconds
  /// passed since the mark; a mark later than `now` counts as fresh.
  bool cooling_down(std::string_view agent_id, std::chrono::seconds cooldown, Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> marks_;
};

}  // namespace tavrin::engine::agents::detail
