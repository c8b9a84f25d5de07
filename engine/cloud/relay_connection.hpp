#pragma once

// The host's link to the relay, created by the host before the engine context
// and shared under an asynchronous reader-writer lock. The link loop, its
// handshake and its writer come with the relay link subsystem; this declares
// the state the engine reads and resets, and the two outbound queues the
// engine sends on: raw text frames and typed messages of the older protocol.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/async_lock.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "engine/cloud/cloud_outgoing_message.hpp"

namespace tavrin::engine::cloud {

/// The relay's reply when it accepted this host.
struct RelayConnectedMessage {
  std::string tenant_id;
  std::optional<std::string> host_id;
};

class RelayConnection {
 public:
  /// `host_type` is "desktop" for the desktop program, "cli" for the daemon.
  explicit RelayConnection(std::string host_type) : host_type_(std::move(host_type)) {}

  const std::string& host_type() const { return host_type_; }
  bool connected() const { return connected_; }
  void set_connected(bool connected) { connected_ = connected; }

  /// Hands the link's writer queues to the connection (the link loop does
  /// this once connected); the engine's sends go there from now on.
  void attach_senders(core::Sender<std::string> raw, core::Sender<CloudOutgoingMessage> messages) {
    raw_sender_ = std::move(raw);
    message_sender_ = std::move(messages);
  }

  /// Queues one text frame on the link's writer; fails with "No raw sender
  /// available (not connected)" while the link has no open writer.
  Result<void, std::string> send_raw(std::string frame);

  /// Queues one message of the older protocol; fails with "Failed to send
  /// message: {}" when it cannot be queued.
  Result<void, std::string> send_message(CloudOutgoingMessage message);

  /// Clears the connected flag, the outbound senders, the pending connected
  /// reply and the cached link state. Never fails.
  void reset_state() {
    connected_ = false;
    raw_sender_.reset();
    message_sender_.reset();
    {
      std::unique_lock lock(host_id_mutex_);
      connected_info_.reset();
    }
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

  /// A copy of the relay's last connected reply; none before the relay
  /// accepted the host and after a reset.
  std::optional<RelayConnectedMessage> connected_info() const {
    std::shared_lock lock(host_id_mutex_);
    return connected_info_;
  }
  /// Stores the relay's connected reply (the link does this on acceptance).
  void set_connected_info(RelayConnectedMessage reply) {
    std::unique_lock lock(host_id_mutex_);
    connected_info_ = std::move(reply);
  }

 private:
  std::string host_type_;
  bool connected_ = false;
  std::optional<core::Sender<std::string>> raw_sender_;
  std::optional<core::Sender<CloudOutgoingMessage>> message_sender_;
  unsigned resets_ = 0;
  mutable std::shared_mutex host_id_mutex_;
  std::string host_id_;
  std::optional<RelayConnectedMessage> connected_info_;
};

/// The connection together with the lock every user takes around it: sends
/// take it shared, attaching and resetting exclusively.
struct SharedRelayConnection {
  explicit SharedRelayConnection(std::string host_type) : connection(std::move(host_type)) {}
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  RelayConnection connection;
};

}  // namespace tavrin::engine::cloud
