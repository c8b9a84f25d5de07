#include "engine/assistants/assistant_control.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::assistants {

namespace {
constexpr std::array<std::string_view, 61> kSubtypes = {
    "assistant_get",
    "assistant_list",
    "assistant_create",
    "assistant_update",
    "assistant_delete",
    "assistant_validate_cron",
    "assistant_send_message",
    "assistant_get_messages",
    "assistant_trigger_wake",
    "assistant_trigger_dream",
    "assistant_preview_prompts",
    "assistant_avatar_changed",
    "assistant_session_history",
    "assistant_history",
    "assistant_history_show",
    "assistant_history_diff",
    "assistant_history_revert",
    "assistant_get_persona",
    "assistant_set_persona",
    "assistant_get_constitution",
    "assistant_set_constitution",
    "assistant_get_instructions",
    "assistant_create_instruction",
    "assistant_update_instruction",
    "assistant_delete_instruction",
    "assistant_get_memory",
    "assistant_set_memory",
    "assistant_regenerate_memory_index",
    "assistant_list_long_term_files",
    "assistant_read_long_term_file",
    "assistant_write_long_term_file",
    "assistant_delete_long_term_file",
    "assistant_list_journal_files",
    "assistant_get_journal_file",
    "assistant_delete_journal_file",
    "assistant_list_reference_files",
    "assistant_read_reference_file",
    "assistant_write_reference_file",
    "assistant_delete_reference_file",
    "assistant_browse_workbench",
    "assistant_read_workbench_file",
    "assistant_write_workbench_file",
    "assistant_create_workbench_file",
    "assistant_create_workbench_dir",
    "assistant_rename_workbench_path",
    "assistant_delete_workbench_path",
    "assistant_read_attachment",
    "assistant_clear_run_history",
    "assistant_selective_clear_run_history",
    "assistant_create_inline_skill",
    "assistant_update_skill_body",
    "assistant_update_skill_metadata",
    "assistant_delete_skill",
    "assistant_resync_skill",
    "assistant_create_inline_agent",
    "assistant_update_agent_body",
    "assistant_update_agent_metadata",
    "assistant_delete_agent",
    "assistant_resync_agent",
    "assistant_set_mcp_servers",
    "assistant_list_inherited_extensions",
};
}  // namespace

std::span<const std::string_view> assistant_control_subtypes() {
  return kSubtypes;
}

Result<nlohmann::json, std::string> handle_assistant_control(AppContext& /*ctx*/, std::string_view subtype,
                                                             const nlohmann::json& /*params*/) {
  if (std::find(kSubtypes.begin(), kSubtypes.end(), subtype) == kSubtypes.end())
    return unexpected(fmt::format("Unknown assistant control subtype: {}", subtype));
  return unexpected(fmt::format("the assistant request {} is not available in this build", subtype));
}

}  // namespace tavrin::engine::assistants
