#include "engine/cloud/cloud_config.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace tavrin::engine::cloud {
namespace {

TEST(CloudConfig, EnvironmentTable) {
  EXPECT_EQ(cloud_environment_urls("local").api_base, "http://127.0.0.1:3000");
  EXPECT_EQ(cloud_environment_urls("local").auth_base, "https://localhost:5176");
  EXPECT_EQ(cloud_environment_urls("local").releases_url, cloud_environment_urls("staging").releases_url);
  EXPECT_NE(cloud_environment_urls("staging").api_base, cloud_environment_urls("production").api_base);
  core::log::ScopedCapture capture;
  EXPECT_EQ(cloud_environment_urls(" local").api_base, cloud_environment_urls("production").api_base);
  EXPECT_TRUE(
      capture.contains(core::log::Level::Warn,
                       "unrecognized cloud environment; defaulting to production URLs environment= local"));
}

TEST(CloudConfig, RelayAddressOfAControlPlane) {
  EXPECT_EQ(derive_ws_url("https://api.example"), "wss://api.example");
  EXPECT_EQ(derive_ws_url("http://127.0.0.1:3000"), "ws://127.0.0.1:3000");
  EXPECT_EQ(derive_ws_url("wss://already"), "wss://already");
}

TEST(CloudConfig, ClusterYieldsToAnEndpointOverride) {
  CloudConfig config;
  config.relay_ws_url = "wss://default";
  apply_cluster_ref(config, {"c1", "wss://c1", "https://c1"});
  EXPECT_EQ(config.relay_ws_url, "wss://c1");
  EXPECT_EQ(config.cluster_http_base, "https://c1");

  CloudConfig overridden;
  overridden.relay_ws_url = overridden.explicit_relay_url.emplace("ws://mine");
  apply_cluster_ref(overridden, {"c1", "wss://c1", "https://c1"});
  EXPECT_EQ(overridden.relay_ws_url, "ws://mine");
  EXPECT_EQ(overridden.cluster_id, "c1");
  EXPECT_FALSE(overridden.cluster_http_base);
}

TEST(CloudConfig, ARecordStartsWithTheLinksReconnectDefaults) {
  const CloudConfig config;
  EXPECT_EQ(config.reconnect_delay_ms, 1000u);
  EXPECT_EQ(config.max_reconnect_attempts, 0u);
  EXPECT_TRUE(config.auto_reconnect);
  EXPECT_EQ(config.protocol, RelayProtocol::Relay);
  EXPECT_FALSE(config.api_key || config.device_id || config.cluster_id || config.cluster_ws_url ||
               config.cluster_http_base || config.explicit_relay_url);
}

}  // namespace
}  // namespace tavrin::engine::cloud
