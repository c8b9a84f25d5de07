#include "engine/services/session_outline_registry.hpp"

namespace tavrin::engine::services {

std::shared_ptr<SessionOutlineMaintainer> SessionOutlineRegistries::maintainer(std::string_view session_id) {
  std::lock_guard lock(maintainers_mutex_);
  auto it = maintainers_.find(session_id);
  if (it == maintainers_.end()) {
    it = maintainers_.emplace(std::string(session_id), std::make_shared<SessionOutlineMaintainer>()).first;
  }
  return it->second;
}

void SessionOutlineRegistries::evict(std::string_view session_id) {
  std::shared_ptr<SessionOutlineMaintainer> dropped;
  std::lock_guard lock(maintainers_mutex_);
  auto it = maintainers_.find(session_id);
  if (it == maintainers_.end()) return;
  dropped = std::move(it->second);
  maintainers_.erase(it);
}

bool SessionOutlineRegistries::has_maintainer(std::string_view session_id) const {
  std::lock_guard lock(maintainers_mutex_);
  return maintainers_.find(session_id) != maintainers_.end();
}

}  // namespace tavrin::engine::services
