#include "engine/cloud/sequence_manager.hpp"

namespace tavrin::engine::cloud {

void SequenceManager::register_session_log_path(std::string_view session_id, std::string path) {
  std::unique_lock lock(paths_mutex_);
  if (paths_.find(session_id) != paths_.end()) return;
  paths_.emplace(std::string(session_id), std::move(path));
}

std::optional<std::string> SequenceManager::session_log_path(std::string_view session_id) const {
  std::shared_lock lock(paths_mutex_);
  auto it = paths_.find(session_id);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t SequenceManager::next_sequence(std::string_view session_id) {
  std::lock_guard lock(sequences_mutex_);
  auto it = sequences_.find(session_id);
  if (it == sequences_.end()) it = sequences_.emplace(std::string(session_id), 0).first;
  return ++it->second;
}

void SequenceManager::forget_session(std::string_view session_id) {
  {
    std::lock_guard lock(sequences_mutex_);
    if (auto it = sequences_.find(session_id); it != sequences_.end()) sequences_.erase(it);
  }
  std::unique_lock lock(paths_mutex_);
  if (auto it = paths_.find(session_id); it != paths_.end()) paths_.erase(it);
}

bool SequenceManager::has_sequence(std::string_view session_id) const {
  std::lock_guard lock(sequences_mutex_);
  return sequences_.find(session_id) != sequences_.end();
}

}  // namespace tavrin::engine::cloud
