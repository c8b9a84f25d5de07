#include "engine/sessions/session_outline_registry.hpp"

#include <utility>

namespace tavrin::engine::sessions {

void SessionOutlineMaintainer::ingest_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!ready_) {
    pending_.emplace_back(line);
    return;
  }
  bytes_ += line.size() + 1;
  ++rows_;
}

std::vector<std::string> SessionOutlineMaintainer::mark_ready() {
  std::lock_guard lock(mutex_);
  ready_ = true;
  return std::exchange(pending_, {});
}

std::uint64_t SessionOutlineMaintainer::byte_count() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint64_t SessionOutlineMaintainer::row_count() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::size_t SessionOutlineMaintainer::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::shared_ptr<SessionOutlineMaintainer> SessionOutlineRegistries::lookup(
    std::string_view session_id) const {
  std::lock_guard lock(maintainers_mutex_);
  auto it = maintainers_.find(session_id);
  return it == maintainers_.end() ? nullptr : it->second;
}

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

}  // namespace tavrin::engine::sessions
