#pragma once

// Control requests for sessions that run on another of the user's hosts:
// sent encrypted over the relay link, answered by that host's own handlers.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::desktop {

class RemoteControlService {
 public:
  /// Sends the host-control request `subtype` with `params` to `host_id` and
  /// returns its decrypted result. This build carries no host-control client
  /// over the relay, so every request is refused as not available.
  static Result<nlohmann::json, ipc::CommandError> remote_host_control(AppState& state,
                                                                       const std::string& host_id,
                                                                       std::string_view subtype,
                                                                       const nlohmann::json& params);
};

}  // namespace tavrin::desktop
