#pragma once

// The host relay loop: connects this host to the relay with its API key,
// reconnects, and dispatches every inbound message. The link and its dispatch
// come with the relay subsystems; a host built now starts the loop, which
// reports once that the host stays offline.

#include <functional>
#include <memory>

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::cloud {

/// A started relay loop; `cancel` asks it to end at its next suspension point.
struct HostRelayLoopHandle {
  std::function<void()> cancel;
};

/// Starts the loop for `ctx`. Never fails.
HostRelayLoopHandle start_host_relay_loop(std::shared_ptr<AppContext> ctx);

}  // namespace tavrin::engine::cloud
