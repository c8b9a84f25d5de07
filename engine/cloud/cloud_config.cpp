#include "engine/cloud/cloud_config.hpp"

#include "core/log.hpp"

namespace tavrin::engine::cloud {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::cloud::config";

// The deployments' host names are configuration compiled into the program.
const CloudEndpoints kProduction{"https://api.tavrin.dev", "https://auth.tavrin.dev",
                                 "https://releases.tavrin.dev/latest.json"};
const CloudEndpoints kStaging{"https://api.staging.tavrin.dev", "https://auth.staging.tavrin.dev",
                              "https://releases.staging.tavrin.dev/latest.json"};
const CloudEndpoints kLocal{"http://127.0.0.1:3000", "https://localhost:5176", kStaging.releases_url};

}  // namespace

CloudEndpoints cloud_environment_urls(std::string_view environment) {
  if (environment == "production") return kProduction;
  if (environment == "staging") return kStaging;
  if (environment == "local") return kLocal;
  log::warn(kTarget, "unrecognized cloud environment; defaulting to production URLs environment={}",
            environment);
  return kProduction;
}

std::string derive_ws_url(std::string_view control_plane_url) {
  if (control_plane_url.starts_with("https://")) return "wss://" + std::string(control_plane_url.substr(8));
  if (control_plane_url.starts_with("http://")) return "ws://" + std::string(control_plane_url.substr(7));
  return std::string(control_plane_url);
}

std::string ws_url_from_api_base(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  return replace_all(replace_all(std::string(api_base), "https://", "wss://"), "http://", "ws://") + "/ws";
}

std::string_view protocol_name(RelayProtocol protocol) {
  return protocol == RelayProtocol::Relay ? "Relay" : "Mock";
}

void CloudConfig::clear_cluster() {
  cluster_id.reset();
  cluster_ws_url.reset();
  cluster_http_base.reset();
}

void apply_cluster_ref(CloudConfig& config, const ClusterRef& cluster) {
  config.cluster_id = cluster.id;
  if (config.explicit_relay_url) {
    config.cluster_ws_url = *config.explicit_relay_url;
    config.cluster_http_base.reset();
    return;
  }
  config.cluster_ws_url = cluster.ws_url;
  config.cluster_http_base = cluster.http_base_url;
  config.relay_ws_url = cluster.ws_url;
}

}  // namespace tavrin::engine::cloud
