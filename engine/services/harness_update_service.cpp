#include "engine/services/harness_update_service.hpp"

#include "core/time.hpp"

namespace tavrin::engine::services {

HarnessUpdateService::HarnessUpdateService(std::filesystem::path root, std::filesystem::path agents_file,
                                           HarnessUpdateEndpoints endpoints, HarnessUpdateTimings timings,
                                           std::shared_ptr<SharedHarnessUpdateStatuses> statuses,
                                           std::shared_ptr<CodexUpdateService> codex,
                                           HttpClientSettings client)
    : root_(std::move(root)),
      agents_file_(std::move(agents_file)),
      endpoints_(std::move(endpoints)),
      timings_(timings),
      statuses_(std::move(statuses)),
      codex_(std::move(codex)),
      client_(std::move(client)) {}

core::LockGuard HarnessUpdateService::lock_harness(std::string_view harness_id) {
  std::shared_ptr<core::AsyncMutex> mutex;
  {
    std::lock_guard lock(locks_mutex_);
    auto it = locks_.find(harness_id);
    if (it == locks_.end())
      it = locks_.emplace(std::string(harness_id), std::make_shared<core::AsyncMutex>()).first;
    mutex = it->second;
  }
  return mutex->lock();
}

std::optional<HarnessUpdateStatus> HarnessUpdateService::status(std::string_view harness_id) const {
  std::shared_lock lock(statuses_->mutex);
  auto it = statuses_->statuses.find(std::string(harness_id));
  if (it == statuses_->statuses.end()) return std::nullopt;
  return it->second;
}

void HarnessUpdateService::record_attempt(std::string_view harness_id, std::optional<std::string> installed,
                                          std::optional<std::string> latest) {
  {
    std::unique_lock lock(statuses_->mutex);
    auto& status = statuses_->statuses[std::string(harness_id)];
    status.state = HarnessUpdateState::Updating;
    status.installed_version = std::move(installed);
    status.latest_version = std::move(latest);
    status.last_attempted_at = static_cast<std::uint64_t>(core::now_ms());
  }
  persist();
}

void HarnessUpdateService::record_success(std::string_view harness_id, std::optional<std::string> previous,
                                          std::string latest) {
  {
    std::unique_lock lock(statuses_->mutex);
    auto& status = statuses_->statuses[std::string(harness_id)];
    const auto now = static_cast<std::uint64_t>(core::now_ms());
    status.state = HarnessUpdateState::UpToDate;
    status.previous_version = std::move(previous);
    status.installed_version = latest;
    status.latest_version = std::move(latest);
    status.last_updated_at = now;
    status.last_checked_at = now;
    status.error.reset();
  }
  persist();
}

void HarnessUpdateService::record_status(std::string_view harness_id, HarnessUpdateStatus status) {
  {
    std::unique_lock lock(statuses_->mutex);
    statuses_->statuses[std::string(harness_id)] = std::move(status);
  }
  persist();
}

void HarnessUpdateService::persist() {
  HarnessUpdateStatusMap copy;
  {
    std::shared_lock lock(statuses_->mutex);
    copy = statuses_->statuses;
  }
  (void)write_harness_update_cache(root_, copy);
}

}  // namespace tavrin::engine::services
