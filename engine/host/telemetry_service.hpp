#pragma once

// The usage-event client: anonymous product usage events, sent only when the
// user allowed them. The sending client comes with the telemetry subsystem;
// the engine's parts hold it as an optional shared reference.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::host {

class TelemetryService {
 public:
  virtual ~TelemetryService() = default;
  /// Sends the event `name` with `properties` (a JSON object) and the common
  /// properties, when usage events are enabled. Never fails towards the caller.
  virtual void capture_event(std::string_view name, const nlohmann::json& properties) = 0;
};

}  // namespace tavrin::engine::host
