#pragma once

// A usage-event client that only records what it is asked to capture.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/host/telemetry_service.hpp"

namespace tavrin::engine::testing {

class RecordingUsageEvents : public host::TelemetryService {
 public:
  void capture_event(std::string_view name, const nlohmann::json& properties) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), properties);
  }
  /// The events captured so far, in order.
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace tavrin::engine::testing
