#pragma once

// What the per-agent cache files under `cache/` share: their path under the
// data root, the whole-file replace through a `.tmp` sibling, and the
// register of agents whose last discovery came back empty.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::agents::detail {

/// `<data root>/cache/<agent id><suffix>`; none when the data root is unknown.
std::optional<std::filesystem::path> cache_file(std::string_view agent_id, std::string_view suffix);

/// Replaces `path` through `<path>.tmp`; any failure leaves the old file.
void replace_whole(const std::filesystem::path& path, const std::string& text);

/// Agents marked with the time of their last empty discovery.
class CooldownRegister {
 public:
  /// Marks the agent now, or removes its mark.
  void note(std::string_view agent_id, bool mark);
  /// True while the agent is marked and fewer than `cooldown` whole seconds passed.
  bool cooling_down(std::string_view agent_id, std::chrono::seconds cooldown) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> marks_;
};

}  // namespace tavrin::engine::agents::detail
