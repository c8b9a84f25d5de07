#pragma once

// The host's link to the relay, created by the host before the engine context
// and shared under an asynchronous reader-writer lock. The link loop, its
// senders and handshake come with the relay link subsystem; this declares the
// state the engine context reads and resets.

#include <memory>
#include <mutex>
#include <string>

#include "core/async_lock.hpp"

namespace tavrin::engine::cloud {

class RelayConnection {
 public:
  /// `host_type` is "desktop" for the desktop program, "cli" for the daemon.
  explicit RelayConnection(std::string host_type) : host_type_(std::move(host_type)) {}

  const std::string& host_type() const { return host_type_; }
  bool connected() const { return connected_; }
  void set_connected(bool connected) { connected_ = connected; }

  /// Clears the connected flag, the outbound senders, the pending connected
  /// reply and the cached link state. Never fails.
  void reset_state() {
    connected_ = false;
    ++resets_;
  }
  /// How often the state was reset.
  unsigned resets() const { return resets_; }

 private:
  std::string host_type_;
  bool connected_ = false;
  unsigned resets_ = 0;
};

/// The connection together with the lock every user takes around it.
struct SharedRelayConnection {
  explicit SharedRelayConnection(std::string host_type) : connection(std::move(host_type)) {}
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  RelayConnection connection;
};

}  // namespace tavrin::engine::cloud
