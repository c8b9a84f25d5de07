#pragma once

// The host's link to the relay, created by the host before the engine context
// and shared under an asynchronous reader-writer lock. The link loop, its
// senders and handshake come with the relay link subsystem; this declares the
// state the engine context reads and resets.

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/async_lock.hpp"
#include "core/result.hpp"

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

  /// This host's relay host id (a copy, taken under its own lock); empty
  /// while the host has none.
  std::string host_id() const {
    std::shared_lock lock(host_id_mutex_);
    return host_id_;
  }
  void set_host_id(std::string host_id) {
    std::unique_lock lock(host_id_mutex_);
    host_id_ = std::move(host_id);
  }

  /// What queues one frame for the relay writer.
  using RawSender = std::function<Result<void, std::string>(std::string frame)>;
  /// Installs (or with an empty function removes) the writer's sender.
  void set_raw_sender(RawSender sender) {
    std::unique_lock lock(host_id_mutex_);
    raw_sender_ = std::move(sender);
  }
  /// Queues one frame as JSON text; "No raw sender available (not connected)"
  /// while no writer is attached.
  Result<void, std::string> send_raw(std::string frame) const {
    RawSender sender;
    {
      std::shared_lock lock(host_id_mutex_);
      sender = raw_sender_;
    }
    if (!sender) return unexpected(std::string("No raw sender available (not connected)"));
    return sender(std::move(frame));
  }

 private:
  std::string host_type_;
  bool connected_ = false;
  unsigned resets_ = 0;
  mutable std::shared_mutex host_id_mutex_;
  std::string host_id_;
  RawSender raw_sender_;
};

/// The connection together with the lock every user takes around it.
struct SharedRelayConnection {
  explicit SharedRelayConnection(std::string host_type) : connection(std::move(host_type)) {}
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  RelayConnection connection;
};

}  // namespace tavrin::engine::cloud
