#include "desktop/inventory_bridges.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace tavrin::desktop {

namespace {

constexpr std::string_view kTarget = "tavrin";

class PluginServiceSource final : public PluginInventorySource {
 public:
  explicit PluginServiceSource(std::shared_ptr<engine::plugins::PluginService> service)
      : service_(std::move(service)) {}
  core::BroadcastReceiver<engine::plugins::PluginChange> subscribe() override {
    return service_->subscribe();
  }
  Result<Inventory, std::string> refresh_projections() override {
    return unexpected(std::string("plugin projections are not available in this build"));
  }

 private:
  std::shared_ptr<engine::plugins::PluginService> service_;
};

}  // namespace

void harness_inventory_bridge(WindowShell& shell,
                              core::BroadcastReceiver<engine::harnesses::HarnessInventoryMessage> receiver) {
  for (;;) {
    auto message = receiver.recv();
    if (!message) {
      if (message.error().kind != core::RecvError::Kind::Lagged) return;
      (void)shell.emit_all("harnesses-updated", nlohmann::json::object());
      continue;
    }
    if (std::holds_alternative<engine::harnesses::HarnessInventorySnapshot>(*message)) {
      (void)shell.emit_all("harnesses-updated", nlohmann::json::object());
    }
  }
}

void plugin_inventory_bridge(WindowShell& shell, PluginInventorySource& plugins,
                             core::BroadcastReceiver<engine::plugins::PluginChange> receiver) {
  for (;;) {
    auto change = receiver.recv();
    if (!change && change.error().kind != core::RecvError::Kind::Lagged) return;
    auto inventory = plugins.refresh_projections();
    if (!inventory) {
      log::warn(kTarget, "plugins-updated bridge could not load inventory: {}", inventory.error());
      continue;
    }
    nlohmann::json payload = nlohmann::json::object();
    payload["inventory"] = inventory->inventory.get();
    payload["revision"] = inventory->revision;
    (void)shell.emit_all("plugins-updated", payload);
  }
}

std::shared_ptr<PluginInventorySource> plugin_service_source(
    std::shared_ptr<engine::plugins::PluginService> service) {
  return std::make_shared<PluginServiceSource>(std::move(service));
}

}  // namespace tavrin::desktop
