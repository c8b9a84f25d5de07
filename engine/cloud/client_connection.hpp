#pragma once

// The signed-in user's own link to the relay. The link loop comes with the
// client relay subsystem; the engine context only wakes it and asks it to
// reconnect.

#include <atomic>
#include <cstdint>

#include "core/notify.hpp"

namespace tavrin::engine::cloud {

class ClientConnection {
 public:
  /// Wakes the link's loop between connection attempts.
  core::Notify& wakeup() { return wakeup_; }

  /// Clears the link's subscriptions and pending state and wakes its loop.
  void request_reconnect() {
    reconnect_requests_.fetch_add(1);
    wakeup_.notify_one();
  }
  /// How many reconnects were asked for.
  std::uint64_t reconnect_requests() const { return reconnect_requests_.load(); }

 private:
  core::Notify wakeup_;
  std::atomic<std::uint64_t> reconnect_requests_{0};
};

}  // namespace tavrin::engine::cloud
