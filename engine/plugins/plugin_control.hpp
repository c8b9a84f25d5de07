#pragma once

// The relay's entry to the host's plugin store: 27 `plugins_` subtypes. A
// known request always answers a JSON value, which carries its own failure;
// only a subtype the table has no arm for is answered with "no such
// subtype". The requests come with the plugin store; until then each known
// one answers the control error `not_available`.

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::plugins {

class PluginService;

/// The subtypes the plugins control serves, in the table's order.
std::span<const std::string_view> plugin_control_subtypes();

/// The reply of one plugins request; none (logged as "Plugin subtype table
/// has no dispatch arm for {}") when the subtype is not in the table.
std::optional<nlohmann::json> handle_plugins_control(PluginService* plugins, std::string_view subtype,
                                                     const nlohmann::json& params);

}  // namespace tavrin::engine::plugins
