#pragma once

// The usage-event client of a host: records named events with JSON properties
// for the environment's usage-event project, and carries the host's cloud
// identity (tenant and host ids) that those events are attributed to. Events
// leave the process only when the settings' switch is on and the build has a
// usage-event project key for the environment; this build has none, so events
// are counted and dropped, never sent.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/host/telemetry_service.hpp"

namespace tavrin::engine::host {

struct TelemetryConfig {
  std::string machine_id;
  std::string client_version;
  /// `privacy.telemetry_enabled` of the settings.
  bool enabled = true;
  std::string environment;
};

class TelemetryClient : public TelemetryService {
 public:
  explicit TelemetryClient(TelemetryConfig config);

  /// Starts the client (nothing to start without a project key).
  void start();
  void capture_event(std::string_view name, const nlohmann::json& properties) override;
  /// Stores the ids given; an absent argument keeps the stored value.
  void set_cloud_identity(const std::optional<std::string>& tenant_id,
                          const std::optional<std::string>& host_id);

  std::optional<std::string> tenant_id() const;
  std::optional<std::string> host_id() const;
  /// True when events leave the process: the switch is on and a project key exists.
  bool sends_events() const;
  /// How many events were recorded, sent or not.
  std::size_t captured_count() const;
  const TelemetryConfig& config() const { return config_; }

 private:
  TelemetryConfig config_;
  mutable std::mutex mutex_;
  std::optional<std::string> tenant_id_;
  std::optional<std::string> host_id_;
  std::size_t captured_ = 0;
};

}  // namespace tavrin::engine::host
