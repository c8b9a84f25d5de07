#pragma once

// Why the daemon stops, and the wait for it: Ctrl+C (SIGINT), SIGTERM,
// SIGHUP, or the relay revoking this host (reported by the cloud-state
// subscriber over a one-shot channel). The handlers are installed once, as
// the first thing the daemon does, and stay installed for the life of the
// daemon: a signal that arrives before the wait is kept for it, and signals
// after the wait change nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace tavrin::cli::daemon {

struct ShutdownSignal {
  enum class Kind : std::uint8_t { Interrupt, Terminate, HangUp, HostRevoked };
  Kind kind = Kind::Interrupt;
  /// The relay's reason; HostRevoked only.
  std::string reason;

  static ShutdownSignal host_revoked(std::string reason) { return {Kind::HostRevoked, std::move(reason)}; }
  /// "SIGINT", "SIGTERM", "SIGHUP" or "host_revoked({reason})".
  std::string display() const;
  friend bool operator==(const ShutdownSignal&, const ShutdownSignal&) = default;
};

class SignalWait {
 public:
  /// Installs the handlers of SIGINT, SIGTERM and SIGHUP on the runtime's
  /// signal driver. Fails with "Failed to register SIGTERM handler: {}" or
  /// "Failed to register SIGHUP handler: {}"; a SIGINT handler that cannot be
  /// installed makes the wait end at once as on Ctrl+C.
  static Result<std::unique_ptr<SignalWait>, std::string> install(core::Runtime& runtime);

  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;
  /// Removes the handlers. Call before the runtime shuts down.
  ~SignalWait();

  /// Blocks the calling thread (not one of the runtime's) until the first of
  /// the three signals or a value on `channel`; a channel closed without a
  /// value counts as SIGINT. Call once.
  ShutdownSignal wait(core::OneShotReceiver<ShutdownSignal> channel);

  struct Impl;

 private:
  explicit SignalWait(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::cli::daemon
