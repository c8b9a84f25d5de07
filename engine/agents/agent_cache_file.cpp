#include "engine/agents/agent_cache_file.hpp"

#include "core/atomic_file.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::engine::agents::detail {

std::optional<std::filesystem::path> cache_file(std::string_view agent_id, std::string_view suffix) {
  // The id becomes part of one file name: nothing that could name another folder.
  if (agent_id.empty() || agent_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  auto root = core::storage_root();
  if (!root) return std::nullopt;
  return *root / "cache" / (std::string(agent_id) + std::string(suffix));
}

void replace_whole(const std::filesystem::path& path, const std::string& text) {
  (void)core::atomic_write(path, text);
}

void CooldownRegister::note(std::string_view agent_id, bool mark, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (mark) {
    marks_.insert_or_assign(std::string(agent_id), now);
  } else if (auto it = marks_.find(agent_id); it != marks_.end()) {
    marks_.erase(it);
  }
}

bool CooldownRegister::cooling_down(std::string_view agent_id, std::chrono::seconds cooldown,
                                    Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = marks_.find(agent_id);
  if (it == marks_.end()) return false;
  if (now < it->second) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < cooldown;
}

}  // namespace tavrin::engine::agents::detail
