#include "engine/plugins/plugin_control.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/control_error.hpp"

namespace tavrin::engine::plugins {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::plugin_control";

constexpr std::array<std::string_view, 27> kSubtypes = {
    "plugins_list",          "plugins_skill_get",      "plugins_mcp_get",
    "plugins_plugin_get",    "plugins_history_list",   "plugins_history_show",
    "plugins_file_read",     "plugins_file_write",     "plugins_file_delete",
    "plugins_skill_create",  "plugins_skill_update",   "plugins_skill_delete",
    "plugins_skill_reset",   "plugins_skill_import",   "plugins_mcp_set",
    "plugins_mcp_delete",    "plugins_mcp_test",       "plugins_plugin_create",
    "plugins_plugin_import", "plugins_plugin_update",  "plugins_plugin_delete",
    "plugins_binding_set",   "plugins_skills_map_set", "plugins_reconcile",
    "plugins_harness_scan",  "plugins_harness_import", "plugins_harness_import_packages"};
}  // namespace

std::span<const std::string_view> plugin_control_subtypes() {
  return kSubtypes;
}

std::optional<nlohmann::json> handle_plugins_control(PluginService* /*plugins*/, std::string_view subtype,
                                                     const nlohmann::json& /*params*/) {
  if (std::find(kSubtypes.begin(), kSubtypes.end(), subtype) == kSubtypes.end()) {
    log::warn(kTarget, "Plugin subtype table has no dispatch arm for {}", subtype);
    return std::nullopt;
  }
  return control_error_value("not_available",
                             fmt::format("the plugins request {} is not available in this build", subtype));
}

}  // namespace tavrin::engine::plugins
