#pragma once

// The engine broadcast bridge: the one long-lived task of the desktop that
// listens on the engine's cloud-state channel and turns every event into its
// window event, emitted to every window one at a time in sending order.
// Three events also set something going: a failed routine run is checked
// against the notification settings, a host revocation starts the restart,
// and a work item the engine created by itself gets its git status watched.

#include <functional>
#include <memory>
#include <string>

#include "core/broadcast.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "desktop/host_revocation.hpp"
#include "desktop/window_shell.hpp"
#include "engine/cloud/cloud_state_event.hpp"

namespace tavrin::desktop {

/// The notice a failed routine run earns when the notification settings let it through.
struct RoutineFailureNotice {
  /// "{name}: {error}".
  std::string text;
  /// "routine-fail:{schedule id, else assistant id, else source}".
  std::string identifier;
  friend bool operator==(const RoutineFailureNotice&, const RoutineFailureNotice&) = default;
};

/// What the bridge starts or hands on besides the window events.
struct CloudStateBridgeHooks {
  /// Receives a routine failure notice that passed the settings gate; no
  /// notification service takes it yet, so by default nothing does.
  std::function<void(const RoutineFailureNotice&)> routine_failure_notice;
  /// The host revocation, run as a detached task after "cloud-revoked".
  std::function<void()> revoke_host;
  /// The git watch of a work item the engine created, run as a detached task.
  std::function<void(const core::Uuid& id, const std::string& working_directory)> watch_work_item;
  /// The current time; the system clock when unset.
  std::function<core::SystemTime()> now;
};

/// Receives until the channel closes: each event is handled to the end
/// before the next. A receiver that fell behind logs "Cloud state subscriber
/// lagged, dropped {} events" (target `tavrin`) and goes on with the oldest
/// event still kept; a closed channel ends the loop quietly.
void cloud_state_bridge(std::shared_ptr<WindowShell> shell,
                        core::BroadcastReceiver<engine::cloud::CloudStateEvent> receiver,
                        CloudStateBridgeHooks hooks = {});

/// Emits the event's window event to every window; for WorkItemCreated with
/// a UUID `id` and a non-empty `working_directory` it then starts the git
/// watch. Whatever the shell reports is dropped.
void emit_cloud_state_event(WindowShell& shell, engine::cloud::CloudStateEvent event,
                            const CloudStateBridgeHooks& hooks = {});

/// The settings gate of a failed routine run: loads config.toml through the
/// engine context of the shell's AppState and returns the notice unless
/// notifications are off, paused until a later time, or off for workflow
/// failures; none as well when the settings cannot be read.
std::optional<RoutineFailureNotice> routine_failure_notice(WindowShell& shell,
                                                           const engine::cloud::RoutineRunFailed& event,
                                                           core::SystemTime now);

/// The start-up's step: subscribes to the cloud-state channel of the shell's
/// engine context and starts the bridge as a detached task.
void start_cloud_state_bridge(const std::shared_ptr<WindowShell>& shell, CloudStateBridgeHooks hooks);

/// The git watch of a work item the engine created by itself: checks the
/// work item and the desktop's git watch, logging
/// "git_watcher: skipped engine-created work item {} because it was deleted"
/// (debug) or "git_watcher: failed to start watcher for engine-created work item {}: {}".
void watch_engine_created_work_item(WindowShell& shell, const core::Uuid& id,
                                    const std::string& working_directory);

}  // namespace tavrin::desktop
