// The daemon's default cloud configuration carries the relay link's reconnect
// settings as well as its endpoints, before anything is read.

#include <gtest/gtest.h>

#include "cli/daemon/cloud_setup.hpp"

namespace tavrin::cli::daemon {
namespace {

TEST(DaemonCloudDefaults, TheLinkRedialsAfterASecondWithoutLimit) {
  const auto config = daemon_default_cloud_config();
  EXPECT_EQ(config.reconnect_delay_ms, 1000u);
  EXPECT_EQ(config.max_reconnect_attempts, 0u);
  EXPECT_TRUE(config.auto_reconnect);
}

}  // namespace
}  // namespace tavrin::cli::daemon
