#include "desktop/inventory_bridges.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "desktop/tests/support/recording_shell.hpp"

namespace tavrin::desktop {
namespace {

using engine::harnesses::HarnessInventoryMessage;
using engine::harnesses::HarnessInventorySnapshot;
using engine::harnesses::HarnessRunnerRefreshed;
using engine::plugins::PluginChange;
using testing::RecordingShell;

TEST(HarnessInventoryBridge, SnapshotsAndLagAnnounceRunnerRefreshesDoNot) {
  RecordingShell shell;
  auto [sender, receiver] = core::broadcast<HarnessInventoryMessage>(4);
  ASSERT_TRUE(sender.send(HarnessRunnerRefreshed{"opencode"}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(HarnessInventorySnapshot{}));
  { auto closing = std::move(sender); }
  harness_inventory_bridge(shell, std::move(receiver));
  EXPECT_EQ(shell.emitted(),
            (std::vector<std::string>{"harnesses-updated", "harnesses-updated", "harnesses-updated"}));
  EXPECT_EQ(shell.steps()[0].payload, nlohmann::json::object());

  RecordingShell lagging;
  auto [sender2, receiver2] = core::broadcast<HarnessInventoryMessage>(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender2.send(HarnessRunnerRefreshed{"x"}));
  { auto closing = std::move(sender2); }
  harness_inventory_bridge(lagging, std::move(receiver2));
  EXPECT_EQ(lagging.emitted(), (std::vector<std::string>{"harnesses-updated"}));
}

class FakePlugins : public PluginInventorySource {
 public:
  core::BroadcastReceiver<PluginChange> subscribe() override { return {}; }
  Result<Inventory, std::string> refresh_projections() override {
    ++loads;
    if (fail_next) {
      fail_next = false;
      return unexpected(std::string("disk on fire"));
    }
    return Inventory{nlohmann::json::parse(R"({"boot_id":"b","revision":7,"harnesses":[]})"), 7};
  }
  int loads = 0;
  bool fail_next = false;
};

TEST(PluginInventoryBridge, EachChangeLoadsAndEmitsFailuresAreLogged) {
  RecordingShell shell;
  FakePlugins plugins;
  plugins.fail_next = true;
  auto [sender, receiver] = core::broadcast<PluginChange>(8);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(sender.send(PluginChange{id}));
  { auto closing = std::move(sender); }
  log::ScopedCapture capture;
  plugin_inventory_bridge(shell, plugins, std::move(receiver));
  EXPECT_EQ(plugins.loads, 3);
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "plugins-updated bridge could not load inventory: disk on fire"));
  ASSERT_EQ(shell.emitted(), (std::vector<std::string>{"plugins-updated", "plugins-updated"}));
  EXPECT_EQ(shell.steps()[0].payload.dump(),
            R"({"inventory":{"boot_id":"b","harnesses":[],"revision":7},"revision":7})");
}

}  // namespace
}  // namespace tavrin::desktop
