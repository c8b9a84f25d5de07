#include "engine/host/telemetry_client.hpp"

#include <utility>

namespace tavrin::engine::host {

namespace {
// No environment has a usage-event project key in this build.
constexpr std::string_view kProjectKey = "";
}  // namespace

TelemetryClient::TelemetryClient(TelemetryConfig config) : config_(std::move(config)) {}

void TelemetryClient::start() {}

void TelemetryClient::capture_event(std::string_view /*name*/, const nlohmann::json& /*properties*/) {
  std::lock_guard lock(mutex_);
  ++captured_;
}

void TelemetryClient::set_cloud_identity(const std::optional<std::string>& tenant_id,
                                         const std::optional<std::string>& host_id) {
  std::lock_guard lock(mutex_);
  if (tenant_id) tenant_id_ = *tenant_id;
  if (host_id) host_id_ = *host_id;
}

std::optional<std::string> TelemetryClient::tenant_id() const {
  std::lock_guard lock(mutex_);
  return tenant_id_;
}

std::optional<std::string> TelemetryClient::host_id() const {
  std::lock_guard lock(mutex_);
  return host_id_;
}

bool TelemetryClient::sends_events() const {
  return config_.enabled && !kProjectKey.empty();
}

std::size_t TelemetryClient::captured_count() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

}  // namespace tavrin::engine::host
