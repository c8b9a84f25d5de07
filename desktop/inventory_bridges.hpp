#pragma once

// Two long-lived tasks that tell the front end an inventory changed:
// "harnesses-updated" after a change of the installed harnesses, and
// "plugins-updated" with the current plugin projection inventory after a
// change of the plugin store. Each subscribes when it starts and ends quietly
// when its channel closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/broadcast.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "desktop/window_shell.hpp"
#include "engine/harnesses/harness_inventory.hpp"
#include "engine/plugins/plugin_service.hpp"

namespace tavrin::desktop {

/// Snapshots and lost messages give one "harnesses-updated" with an empty
/// object each; a runner-refreshed notice gives nothing.
void harness_inventory_bridge(WindowShell& shell,
                              core::BroadcastReceiver<engine::harnesses::HarnessInventoryMessage> receiver);

/// The plugin store as the plugin bridge uses it.
class PluginInventorySource {
 public:
  /// The projection inventory: its JSON form and revision.
  struct Inventory {
    core::JsonValue inventory;
    std::uint64_t revision = 0;
  };
  virtual ~PluginInventorySource() = default;
  /// A receiver of plugin changes sent from now on.
  virtual core::BroadcastReceiver<engine::plugins::PluginChange> subscribe() = 0;
  /// The cached projection inventory, or a fresh projection; an error text on failure.
  virtual Result<Inventory, std::string> refresh_projections() = 0;
};

/// Every change (or lost changes) loads the inventory and emits
/// "plugins-updated" with `inventory` and `revision`; a failed load logs
/// "plugins-updated bridge could not load inventory: {}" and emits nothing.
void plugin_inventory_bridge(WindowShell& shell, PluginInventorySource& plugins,
                             core::BroadcastReceiver<engine::plugins::PluginChange> receiver);

/// The plugin service of this build as a source: its projections come with
/// the plugin store, so loading them fails as not available.
std::shared_ptr<PluginInventorySource> plugin_service_source(
    std::shared_ptr<engine::plugins::PluginService> service);

}  // namespace tavrin::desktop
