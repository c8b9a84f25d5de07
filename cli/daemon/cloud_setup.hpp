#pragma once

// Which cloud the daemon belongs to and what its relay link is configured
// with: the environment and its endpoints, the host's API key, and the relay
// configuration with the stored cluster and the environment's overrides.
// Nothing here ends the start-up: every missing input has a fallback.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cloud/cloud_config.hpp"

namespace tavrin::cli::daemon {

/// The version the daemon reports to the cloud.
inline constexpr std::string_view kClientVersion = "1.13.0";

struct CloudEnvironment {
  std::string name;
  engine::cloud::CloudEndpoints endpoints;
  /// The relay address derived from the control plane.
  std::string fallback_ws_url;
};

/// `TAVRIN_ENV` when set and valid UTF-8 (even empty), else `config.toml`'s
/// `cloud.environment` under the data root (missing file: "production"), else
/// `fallback` (the `run` option) when the root or the file cannot be read;
/// then its endpoints. Logs "Cloud environment resolved".
CloudEnvironment resolve_cloud_environment(std::string_view fallback);

/// The host's API key for the environment (see `resolve_api_key`); logs the
/// warning without one, "API key loaded from credential store" with one.
std::optional<std::string> load_api_key(const std::string& environment, const std::filesystem::path& root);

/// The daemon's default relay configuration before it fills anything in.
engine::cloud::CloudConfig daemon_default_cloud_config();

/// What the relay configuration is built from.
struct CloudConfigInputs {
  CloudEnvironment environment;
  std::string machine_id;
  std::optional<std::string> api_key;
  std::optional<engine::cloud::ClusterRef> stored_cluster;
};

/// The configuration from the inputs, the stored cluster and the overrides
/// `TAVRIN_CONTROL_PLANE_URL`, `TAVRIN_RELAY_WS_URL` and `TAVRIN_AUTH_BASE_URL`
/// (each when set, valid UTF-8 and not empty). Logs "Cloud config built".
engine::cloud::CloudConfig build_cloud_config(const CloudConfigInputs& inputs);

/// The relay cluster stored for the command line in the environment's
/// credentials file; none when there is none or the file cannot be read.
std::optional<engine::cloud::ClusterRef> load_stored_cluster(const std::string& environment,
                                                             const std::filesystem::path& root);

}  // namespace tavrin::cli::daemon
