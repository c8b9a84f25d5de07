#include "desktop/cloud_state_bridge.hpp"

#include <nlohmann/json.hpp>

#include "core/app_config.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"

namespace tavrin::desktop {

namespace {

constexpr std::string_view kTarget = "tavrin";

using engine::cloud::CloudStateEvent;

void maybe_watch(WindowShell& shell, const nlohmann::json& value, const CloudStateBridgeHooks& hooks) {
  if (!value.is_object()) return;
  auto id_field = value.find("id");
  if (id_field == value.end() || !id_field->is_string()) return;
  auto id = core::Uuid::parse(id_field->get<std::string>());
  if (!id) return;
  auto dir_field = value.find("working_directory");
  if (dir_field == value.end() || !dir_field->is_string()) return;
  std::string dir = dir_field->get<std::string>();
  if (dir.empty()) return;
  if (!hooks.watch_work_item) return;
  shell.spawn([watch = hooks.watch_work_item, id = *id, dir = std::move(dir)] { watch(id, dir); });
}

}  // namespace

std::optional<RoutineFailureNotice> routine_failure_notice(WindowShell& shell,
                                                           const engine::cloud::RoutineRunFailed& event,
                                                           core::SystemTime now) {
  auto state = shell.app_state();
  if (!state || !state->context) return std::nullopt;
  const auto path = state->context->storage_paths().config_file;
  auto settings = core::load_app_config(path);
  if (!settings) return std::nullopt;
  const auto& notifications = settings->notifications;
  if (!notifications.enabled) return std::nullopt;
  if (notifications.paused_until && now < *notifications.paused_until) return std::nullopt;
  if (!notifications.on_workflow_failure) return std::nullopt;
  const std::string& key = event.schedule_id    ? *event.schedule_id
                           : event.assistant_id ? *event.assistant_id
                                                : event.source;
  return RoutineFailureNotice{event.name + ": " + event.error, "routine-fail:" + key};
}

void emit_cloud_state_event(WindowShell& shell, CloudStateEvent event, const CloudStateBridgeHooks& hooks) {
  const nlohmann::json payload = engine::cloud::window_event_payload(event);
  (void)shell.emit_all(engine::cloud::window_event_name(event), payload);
  if (std::holds_alternative<engine::cloud::WorkItemCreated>(event)) maybe_watch(shell, payload, hooks);
}

void cloud_state_bridge(std::shared_ptr<WindowShell> shell, core::BroadcastReceiver<CloudStateEvent> receiver,
                        CloudStateBridgeHooks hooks) {
  for (;;) {
    auto next = receiver.recv();
    if (!next) {
      if (next.error().kind == core::RecvError::Kind::Lagged) {
        log::warn(kTarget, "Cloud state subscriber lagged, dropped {} events", next.error().missed);
        continue;
      }
      return;  // closed: no sender is left
    }
    if (const auto* failed = std::get_if<engine::cloud::RoutineRunFailed>(&*next)) {
      const auto now = hooks.now ? hooks.now() : core::now();
      if (auto notice = routine_failure_notice(*shell, *failed, now);
          notice && hooks.routine_failure_notice) {
        hooks.routine_failure_notice(*notice);
      }
    }
    const bool revoked = std::holds_alternative<engine::cloud::HostRevoked>(*next);
    emit_cloud_state_event(*shell, std::move(*next), hooks);
    if (revoked && hooks.revoke_host) shell->spawn(hooks.revoke_host);
  }
}

void start_cloud_state_bridge(const std::shared_ptr<WindowShell>& shell, CloudStateBridgeHooks hooks) {
  auto state = shell->app_state();
  if (!state || !state->context) return;
  auto receiver = state->context->subscribe_cloud_state();
  auto task = [shell,
               receiver = std::make_shared<core::BroadcastReceiver<CloudStateEvent>>(std::move(receiver)),
               hooks = std::move(hooks)]() mutable {
    cloud_state_bridge(shell, std::move(*receiver), std::move(hooks));
  };
  shell->spawn(std::move(task));
}

void watch_engine_created_work_item(WindowShell& shell, const core::Uuid& id, const std::string&) {
  auto state = shell.app_state();
  if (!state || !state->context) return;
  const bool exists = state->context->get_work_item(id) || state->context->work_items->get(id);
  if (!exists) {
    log::debug(kTarget, "git_watcher: skipped engine-created work item {} because it was deleted",
               id.to_string());
    return;
  }
  log::warn(kTarget, "git_watcher: failed to start watcher for engine-created work item {}: {}",
            id.to_string(), "the desktop git watch is not available in this build");
}

}  // namespace tavrin::desktop
