#include "engine/cloud/host_relay_loop.hpp"

#include "core/log.hpp"

namespace tavrin::engine::cloud {

HostRelayLoopHandle start_host_relay_loop(std::shared_ptr<AppContext> /*ctx*/) {
  log::info("tavrin_engine::cloud::host_relay_loop",
            "the relay link is not available in this build; this host stays offline");
  return HostRelayLoopHandle{[] {}};
}

}  // namespace tavrin::engine::cloud
