#include "cli/daemon/cloud_setup.hpp"

#include <cstdlib>

#include "cli/commands/credentials_file.hpp"
#include "core/app_config.hpp"
#include "core/log.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon";

// Set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (core::to_utf8_lossy(text) != text) return std::nullopt;
  return text;
}

std::optional<std::string> override_env(const char* name) {
  auto value = utf8_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string environment_name(std::string_view fallback) {
  if (auto name = utf8_env("TAVRIN_ENV")) return *name;
  auto root = core::storage_root();
  if (!root) return std::string(fallback);
  // Read only: this runs before the engine lock is taken, maybe beside a
  // running engine, which alone may migrate the file.
  auto settings = core::read_app_config(core::StoragePaths::create(*root).config_file);
  if (!settings) return std::string(fallback);
  return settings->cloud.environment;
}

}  // namespace

CloudEnvironment resolve_cloud_environment(std::string_view fallback) {
  CloudEnvironment environment;
  environment.name = environment_name(fallback);
  environment.endpoints = engine::cloud::cloud_environment_urls(environment.name);
  environment.fallback_ws_url = engine::cloud::derive_ws_url(environment.endpoints.api_base);
  log::info(kTarget, "Cloud environment resolved environment={} control_plane_url={} fallback_ws_url={}",
            environment.name, environment.endpoints.api_base, environment.fallback_ws_url);
  return environment;
}

std::optional<std::string> load_api_key(const std::string& environment, const std::filesystem::path& root) {
  auto key = commands::resolve_api_key(environment, root);
  if (!key) {
    log::warn(kTarget,
              "No API key found. Run `tavrin activate` to store your API key, or set the TAVRIN_API_KEY "
              "environment variable.");
    return std::nullopt;
  }
  log::info(kTarget, "API key loaded from credential store");
  return key;
}

engine::cloud::CloudConfig daemon_default_cloud_config() {
  const auto production = engine::cloud::cloud_environment_urls("production");
  engine::cloud::CloudConfig config;
  config.relay_ws_url = engine::cloud::ws_url_from_api_base(production.api_base);
  config.machine_id = "unknown";
  config.client_version = "0.1.0";
  config.os = "linux";
  config.environment = "production";
  config.auth_base_url = production.auth_base;
  config.client_kind = "desktop";
  config.api_base_url = production.api_base;
  config.protocol = engine::cloud::RelayProtocol::Relay;
  return config;
}

engine::cloud::CloudConfig build_cloud_config(const CloudConfigInputs& inputs) {
  auto config = daemon_default_cloud_config();
  const auto& environment = inputs.environment;
  config.relay_ws_url = environment.fallback_ws_url;
  config.machine_id = inputs.machine_id;
  config.client_version = std::string(kClientVersion);
  config.environment = environment.name;
  config.auth_base_url = environment.endpoints.auth_base;
  config.client_kind = "cli";
  config.api_base_url = environment.endpoints.api_base;
  config.api_key = inputs.api_key;
  config.device_id = inputs.machine_id;

  if (inputs.stored_cluster) engine::cloud::apply_cluster_ref(config, *inputs.stored_cluster);

  // All three are read before any is applied.
  auto control_plane = override_env("TAVRIN_CONTROL_PLANE_URL");
  auto relay = override_env("TAVRIN_RELAY_WS_URL");
  auto auth = override_env("TAVRIN_AUTH_BASE_URL");
  if (control_plane) {
    config.api_base_url = *control_plane;
    config.relay_ws_url = engine::cloud::derive_ws_url(*control_plane);
    config.clear_cluster();
    config.explicit_relay_url.reset();
  }
  if (relay) {
    config.relay_ws_url = *relay;
    config.explicit_relay_url = *relay;
    config.clear_cluster();
  }
  if (auth) config.auth_base_url = *auth;

  log::info(kTarget, "Cloud config built protocol={} has_api_key={}", protocol_name(config.protocol),
            config.api_key.has_value());
  return config;
}

std::optional<engine::cloud::ClusterRef> load_stored_cluster(const std::string& environment,
                                                             const std::filesystem::path& root) {
  auto file = commands::CredentialsFile::load({environment, root});
  if (!file) {
    log::warn("tavrin_cli::credentials", "Failed to read credentials file: {}", file.error());
    return std::nullopt;
  }
  if (!*file || !(*file)->cluster_cli) return std::nullopt;
  const auto& cluster = *(*file)->cluster_cli;
  return engine::cloud::ClusterRef{cluster.id, cluster.ws_url, cluster.http_base_url};
}

}  // namespace tavrin::cli::daemon
