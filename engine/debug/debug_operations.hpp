#pragma once

// The debugger requests of remote users, served by the host's debug service; the requests come with the debug
// adapter client.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::debug {

class DebugService;

/// Runs one request of the family with the engine context, its subtype and
/// parameters. Until the subsystem lands every request fails with "{subtype}
/// is not available in this build".
Result<nlohmann::json, std::string> debug_operations(AppContext& ctx, std::string_view subtype,
                                                     const nlohmann::json& params,
                                                     std::shared_ptr<DebugService> service);

}  // namespace tavrin::engine::debug
