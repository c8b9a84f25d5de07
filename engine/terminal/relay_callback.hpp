#pragma once

// Where a terminal's output and exit go when remote clients watch it through
// the relay: the output forwarder that seals each chunk for the relay, and
// the exit callback that tells the relay the process ended. Both name this
// host by its relay host id, read when a frame needs it.

#include <atomic>
#include <memory>
#include <string>

#include "engine/cloud/cloud_dispatch.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::terminal {

class TerminalManager;

/// This host's relay host id as terminal frames read it: shared with the
/// relay link when taken from it, empty otherwise.
class HostIdHolder {
 public:
  /// A holder whose text is empty.
  HostIdHolder() = default;
  /// A holder that reads the link's host id each time.
  explicit HostIdHolder(std::shared_ptr<cloud::SharedRelayConnection> relay) : relay_(std::move(relay)) {}

  /// The current host id; empty while there is none.
  std::string host_id() const { return relay_ ? relay_->connection.host_id() : std::string(); }
  bool shared() const { return relay_ != nullptr; }

 private:
  std::shared_ptr<cloud::SharedRelayConnection> relay_;
};

/// The holder of the link state's host id, taken under the state's read lock.
HostIdHolder host_id_holder_of(const cloud::CloudLinkState& link);

/// The output callback of a relay-watched terminal. Sealing and sending its
/// chunks (only while a remote client watches and the organisation key is
/// unlocked) comes with the terminals' relay link; until then the chunks go
/// nowhere, as they do while nobody watches.
TerminalOutputCallback spawn_terminal_relay_forwarder(std::shared_ptr<cloud::CloudLinkState> link,
                                                      std::shared_ptr<cloud::SharedRelayConnection> relay,
                                                      std::shared_ptr<cloud::EncryptionManager> encryption,
                                                      HostIdHolder host_id, TerminalKey key);

/// What the exit callback of a relay-watched terminal holds.
struct RelayExitContext {
  std::weak_ptr<TerminalManager> manager;
  std::shared_ptr<cloud::CloudLinkState> link;
  HostIdHolder host_id;
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
};

/// On the terminal's exit (once): sends `terminal_exited` to the relay
/// ("Failed to send terminal_exited to relay: {}" logged when that fails).
TerminalExitCallback relay_exit_callback(RelayExitContext context, TerminalKey key);

}  // namespace tavrin::engine::terminal
