#pragma once

// The editor requests of remote users (opening, saving and searching files of this host); they come with the
// editor files subsystem.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::host {

/// Runs one request of the family with the engine context, its subtype and
/// parameters. Until the subsystem lands every request fails with "{subtype}
/// is not available in this build".
Result<nlohmann::json, std::string> editor_operations(AppContext& ctx, std::string_view subtype,
                                                      const nlohmann::json& params);

}  // namespace tavrin::engine::host
