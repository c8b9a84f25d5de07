#include "engine/harnesses/codex_update_service.hpp"

namespace tavrin::engine::harnesses {

CodexUpdateService::CodexUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                                       std::optional<PersistedCodexUpdateCache> state,
                                       engine::host::HttpClientSettings client)
    : root_(std::move(root)),
      agents_file_(std::move(agents_file)),
      client_(std::move(client)),
      state_(std::move(state)) {}

std::optional<PersistedCodexUpdateCache> CodexUpdateService::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool CodexUpdateService::attach_status_map(std::weak_ptr<SharedHarnessUpdateStatuses> statuses) {
  std::lock_guard lock(mutex_);
  if (attached_) return false;
  attached_ = true;
  statuses_ = std::move(statuses);
  return true;
}

std::shared_ptr<SharedHarnessUpdateStatuses> CodexUpdateService::status_map() const {
  std::lock_guard lock(mutex_);
  return statuses_.lock();
}

}  // namespace tavrin::engine::harnesses
