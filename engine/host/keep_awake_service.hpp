#pragma once

// Keeps the machine awake while the user wants it: always, or only while
// agent sessions run. The platform's assertion sits behind a small backend
// interface; this build has no platform assertion yet, so the default backend
// only records whether it is held.

#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::host {

/// The `keep_awake` section of the settings.
struct KeepAwakeSettings {
  bool enabled = false;
  bool only_when_sessions_running = true;
};

class KeepAwakeBackend {
 public:
  virtual ~KeepAwakeBackend() = default;
  virtual Result<void, std::string> acquire() = 0;
  virtual void release() = 0;
  virtual bool is_held() const = 0;
};

/// A backend without a platform assertion: it only remembers the state.
class RecordingKeepAwakeBackend final : public KeepAwakeBackend {
 public:
  Result<void, std::string> acquire() override;
  void release() override;
  bool is_held() const override;

 private:
  mutable std::mutex mutex_;
  bool held_ = false;
};

class KeepAwakeService : public engine::sessions::ProcessActivityObserver {
 public:
  KeepAwakeService(std::shared_ptr<KeepAwakeBackend> backend, KeepAwakeSettings settings);

  /// Acquires or releases the assertion for the settings and the number of
  /// running agent sessions ("keep-awake: assertion acquired" when taken).
  void reconcile(std::size_t running_sessions);
  /// Replaces the settings and reconciles with the last known session count.
  void update_settings(KeepAwakeSettings settings);
  bool is_held() const { return backend_->is_held(); }

  void on_process_started(std::size_t running) override { reconcile(running); }
  void on_process_stopped(std::size_t running) override { reconcile(running); }

 private:
  std::shared_ptr<KeepAwakeBackend> backend_;
  std::mutex mutex_;
  KeepAwakeSettings settings_;
  std::size_t running_ = 0;
};

}  // namespace tavrin::engine::host
