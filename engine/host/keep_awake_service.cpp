#include "engine/host/keep_awake_service.hpp"

#include "core/log.hpp"

namespace tavrin::engine::host {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::keep_awake";
}

Result<void, std::string> RecordingKeepAwakeBackend::acquire() {
  std::lock_guard lock(mutex_);
  held_ = true;
  return {};
}

void RecordingKeepAwakeBackend::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
}

bool RecordingKeepAwakeBackend::is_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

KeepAwakeService::KeepAwakeService(std::shared_ptr<KeepAwakeBackend> backend, KeepAwakeSettings settings)
    : backend_(std::move(backend)), settings_(settings) {}

void KeepAwakeService::reconcile(std::size_t running_sessions) {
  std::lock_guard lock(mutex_);
  running_ = running_sessions;
  const bool want = settings_.enabled && (!settings_.only_when_sessions_running || running_ > 0);
  if (want == backend_->is_held()) return;
  if (!want) {
    backend_->release();
    return;
  }
  if (auto acquired = backend_->acquire(); !acquired) {
    log::warn(kTarget, "keep-awake: failed to acquire assertion: {}", acquired.error());
    return;
  }
  log::info(kTarget, "keep-awake: assertion acquired");
}

void KeepAwakeService::update_settings(KeepAwakeSettings settings) {
  std::size_t running = 0;
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    running = running_;
  }
  reconcile(running);
}

}  // namespace tavrin::engine::host
