#pragma once

// The relay's entry to this host's personal assistants: 61 `assistant_`
// subtypes. The requests themselves come with the assistant operations;
// until then every known request is refused as not available.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::assistants {

/// The subtypes the assistant control serves, in the table's order.
std::span<const std::string_view> assistant_control_subtypes();

/// Runs one assistant request (the subtype compared exactly). Error for
/// any other subtype: "Unknown assistant control subtype: {}".
Result<nlohmann::json, std::string> handle_assistant_control(AppContext& ctx, std::string_view subtype,
                                                             const nlohmann::json& params);

}  // namespace tavrin::engine::assistants
