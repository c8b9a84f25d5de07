#pragma once

// The relay link's configuration record and the cloud environment table: which
// control plane, authenticator and relay a host talks to. The relay link
// itself comes with its own subsystem; this is what a host fills in before it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::cloud {

/// The three endpoints of one cloud environment, compiled in.
struct CloudEndpoints {
  std::string api_base;      ///< the control plane's REST API, no trailing "/"
  std::string auth_base;     ///< the authenticator for browser sign-in
  std::string releases_url;  ///< the release manifest, path "/latest.json"
};

/// The endpoints of "production", "staging" or "local" (exact, case-sensitive
/// names); any other name gets production's with the warning "unrecognized
/// cloud environment; defaulting to production URLs".
CloudEndpoints cloud_environment_urls(std::string_view environment);

/// The relay address of a control-plane URL: a leading "https://" becomes
/// "wss://", a leading "http://" becomes "ws://"; anything else is kept.
std::string derive_ws_url(std::string_view control_plane_url);

/// The relay WebSocket address of an API base: every trailing "/" removed,
/// every "https://" made "wss://", then every "http://" made "ws://", and
/// "/ws" appended ("http://127.0.0.1:3000///" gives "ws://127.0.0.1:3000/ws").
std::string ws_url_from_api_base(std::string_view api_base);

/// How the link talks to the relay.
enum class RelayProtocol { Relay, Mock };

/// "Relay" or "Mock".
std::string_view protocol_name(RelayProtocol protocol);

/// A relay cluster a host was assigned to, as the credentials file keeps it.
struct ClusterRef {
  std::string id;
  std::string ws_url;
  std::string http_base_url;
};

struct CloudConfig {
  std::string relay_ws_url;
  std::string machine_id;
  std::string client_version;
  std::string os;
  std::string environment;
  std::string auth_base_url;
  std::string client_kind;
  std::string api_base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> device_id;
  std::optional<std::string> cluster_id;
  std::optional<std::string> cluster_ws_url;
  std::optional<std::string> cluster_http_base;
  /// An endpoint override: when set it stays the relay address whatever cluster applies.
  std::optional<std::string> explicit_relay_url;
  /// How long the link waits before it dials the relay again after losing it.
  std::uint32_t reconnect_delay_ms = 1000;
  /// How many times in a row the link redials before it gives up; 0 never gives up.
  std::uint32_t max_reconnect_attempts = 0;
  /// Whether a lost link is dialled again at all.
  bool auto_reconnect = true;
  RelayProtocol protocol = RelayProtocol::Relay;

  /// Clears the cluster routing items (not the endpoint override).
  void clear_cluster();
};

/// Stores the cluster on the configuration; without an endpoint override the
/// relay address becomes the cluster's `ws_url` and its HTTP base the
/// cluster's; with one, the override stays and the cluster HTTP base is cleared.
void apply_cluster_ref(CloudConfig& config, const ClusterRef& cluster);

}  // namespace tavrin::engine::cloud
