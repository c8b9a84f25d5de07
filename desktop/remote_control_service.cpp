#include "desktop/remote_control_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tavrin::desktop {

Result<nlohmann::json, ipc::CommandError> RemoteControlService::remote_host_control(
    AppState&, const std::string& host_id, std::string_view subtype, const nlohmann::json&) {
  return unexpected(ipc::CommandError::internal(
      fmt::format("remote host control is not available in this build (host {}, request {})",
                  core::rust_debug_string(core::truncate_utf8(host_id, 64)),
                  core::rust_debug_string(core::truncate_utf8(subtype, 64)))));
}

}  // namespace tavrin::desktop
