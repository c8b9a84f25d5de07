#include "engine/sessions/session_write_coordinator.hpp"

namespace tavrin::engine::sessions {

std::shared_ptr<core::AsyncMutex> SessionWriteCoordinator::lock_session(std::string_view session_key) {
  std::lock_guard lock(mutex_);
  auto it = locks_.find(session_key);
  if (it == locks_.end())
    it = locks_.emplace(std::string(session_key), std::make_shared<core::AsyncMutex>()).first;
  return it->second;
}

}  // namespace tavrin::engine::sessions
