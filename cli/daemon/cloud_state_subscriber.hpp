#pragma once

// The daemon's listener on the engine's cloud-state channel, for the life of
// the daemon: every event goes to the log; a revocation of the host by the
// relay asks the daemon to stop (once), and each "connected" state copies the
// host's tenant and host ids from the relay's reply into the usage-event
// client.

#include <memory>
#include <optional>

#include "cli/daemon/shutdown_signal.hpp"
#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/oneshot.hpp"
#include "core/runtime.hpp"
#include "engine/cloud/cloud_state_event.hpp"

namespace tavrin::engine::cloud {
struct SharedRelayConnection;
}
namespace tavrin::engine::host {
class TelemetryClient;
}  // namespace tavrin::engine::host

namespace tavrin::cli::daemon {

/// Writes at most one log line (target `tavrin::daemon`) for the event, at
/// its kind's level, its data as named fields.
void log_cloud_state_event(const engine::cloud::CloudStateEvent& event);

class CloudStateSubscriber {
 public:
  CloudStateSubscriber(core::OneShotSender<ShutdownSignal> shutdown,
                       std::shared_ptr<engine::cloud::SharedRelayConnection> relay,
                       std::shared_ptr<engine::host::TelemetryClient> telemetry);

  /// Handles one receive: an event (signal, identity, log line, in that
  /// order), a lag ("Cloud state subscriber lagged" with `dropped`) or the
  /// channel's end ("Cloud state channel closed"; the shutdown sender is let
  /// go unsent). False once the channel has closed.
  bool handle(Result<engine::cloud::CloudStateEvent, core::RecvError> received);

  /// True while the shutdown sender has not been used or let go.
  bool holds_shutdown_sender() const { return shutdown_.has_value(); }

 private:
  void refresh_identity();

  std::optional<core::OneShotSender<ShutdownSignal>> shutdown_;
  std::shared_ptr<engine::cloud::SharedRelayConnection> relay_;
  std::shared_ptr<engine::host::TelemetryClient> telemetry_;
};

/// Runs the subscriber on the runtime until the channel closes (or the
/// runtime shuts down); nobody waits for it.
void start_cloud_state_subscriber(core::Runtime& runtime, CloudStateSubscriber subscriber,
                                  core::BroadcastReceiver<engine::cloud::CloudStateEvent> receiver);

}  // namespace tavrin::cli::daemon
