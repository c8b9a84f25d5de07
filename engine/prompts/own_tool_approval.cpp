#include "engine/prompts/own_tool_approval.hpp"

#include <algorithm>

#include "adapters/unicode_text.hpp"
#include "core/json_members.hpp"

namespace tavrin::engine::prompts {

const std::array<std::string_view, 111> kPreapprovedOwnTools = {
    "tv_spawn_subagent",
    "tv_send_channel_message",
    "tv_channel_post",
    "tv_channel_read",
    "tv_channel_download_attachment",
    "tv_channel_react",
    "tv_channel_list",
    "tv_read_channel_messages",
    "tv_search_channel_history",
    "tv_whoami",
    "tv_list_boards",
    "tv_list_board_members",
    "tv_list_labels",
    "tv_list_task_groups",
    "tv_list_tasks",
    "tv_search_tasks",
    "tv_get_task",
    "tv_task_sources",
    "tv_task_list",
    "tv_task_get",
    "tv_task_search",
    "tv_list_agents",
    "tv_list_projects",
    "tv_list_hosts",
    "tv_list_sessions",
    "tv_get_session_status",
    "tv_get_session_events",
    "tv_get_pending_actions",
    "tv_check_inbox",
    "tv_ack_inbox",
    "tv_orch_run_create",
    "tv_orch_run_list",
    "tv_orch_run_show",
    "tv_orch_run_close",
    "tv_orch_run_reset",
    "tv_orch_task_create",
    "tv_orch_task_update",
    "tv_orch_task_list",
    "tv_orch_task_show",
    "tv_orch_dep_add",
    "tv_orch_dep_remove",
    "tv_orch_dispatch_list",
    "tv_orch_dispatch_show",
    "tv_orch_gate_create",
    "tv_orch_gate_resolve",
    "tv_orch_gate_withdraw",
    "tv_orch_gate_list",
    "tv_list_schedules",
    "tv_list_routines",
    "tv_create_routine",
    "tv_update_routine",
    "tv_delete_routine",
    "tv_read_file",
    "tv_create_task",
    "tv_update_task",
    "tv_move_task_status",
    "tv_assign_task",
    "tv_archive_task",
    "tv_append_work_log",
    "tv_link_session",
    "tv_remember",
    "tv_journal",
    "tv_recall",
    "tv_set_delegation_status",
    "tv_interrupt_session",
    "tv_steer_session",
    "tv_send_session_message",
    "tv_answer_question",
    "tv_rename_session",
    "tv_list_worktrees",
    "tv_create_worktree",
    "tv_remove_worktree",
    "tv_list_terminals",
    "tv_read_terminal",
    "tv_create_terminal",
    "tv_terminal_send_text",
    "tv_close_terminal",
    "tv_emulator_list",
    "tv_emulator_boot",
    "tv_emulator_shutdown",
    "tv_emulator_tap",
    "tv_emulator_swipe",
    "tv_emulator_type",
    "tv_emulator_button",
    "tv_emulator_rotate",
    "tv_emulator_screenshot",
    "tv_emulator_ax",
    "tv_emulator_logcat",
    "tv_emulator_install",
    "tv_emulator_launch",
    "tv_editor_open",
    "tv_debug_configurations",
    "tv_debug_sessions",
    "tv_debug_stack",
    "tv_debug_variables",
    "tv_debug_output",
    "tv_debug_set_breakpoints",
    "tv_computer_status",
    "tv_computer_list_apps",
    "tv_computer_list_windows",
    "tv_computer_activate_app",
    "tv_computer_get_app_state",
    "tv_computer_click",
    "tv_computer_set_value",
    "tv_computer_type_text",
    "tv_computer_paste_text",
    "tv_computer_press_key",
    "tv_computer_scroll",
    "tv_computer_drag",
    "tv_computer_perform_action",
    "tv_submit_feedback",
};

namespace {

std::string_view strip_own_prefix(std::string_view name) {
  if (name.starts_with(kOwnMcpPrefix)) name.remove_prefix(kOwnMcpPrefix.size());
  return name;
}

}  // namespace

std::optional<std::string> own_tool_from_qualified_name(std::string_view name, std::string_view server_name) {
  if (server_name.empty() || !name.starts_with("mcp__")) return std::nullopt;
  std::string_view rest = name.substr(5);
  if (!rest.starts_with(server_name)) return std::nullopt;
  rest.remove_prefix(server_name.size());
  if (!rest.starts_with("__")) return std::nullopt;
  rest.remove_prefix(2);
  if (rest.empty() || adapters::contains_white_space(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<nlohmann::json> acp_tool_arguments(const nlohmann::json& details) {
  if (!details.is_object()) return std::nullopt;
  nlohmann::json arguments = nlohmann::json::object();
  for (auto it = details.begin(); it != details.end(); ++it) {
    if (it.key() != "_acp") arguments[it.key()] = it.value();
  }
  if (arguments.empty()) return std::nullopt;
  if (arguments.size() == 1 && (arguments.contains("message") || arguments.contains("input")))
    return std::nullopt;
  return arguments;
}

bool is_remember_tool(std::string_view name) {
  return strip_own_prefix(name) == "tv_remember";
}

bool is_auto_approvable_own_tool(std::string_view name, bool assistant_bound,
                                 const nlohmann::json* arguments) {
  if (name == "user_question" || name.ends_with("__user_question")) return true;
  name = strip_own_prefix(name);
  if (name == "tv_remember" && arguments) {
    if (core::json_text(*arguments, "mode") == "replace") return false;
  }
  static constexpr std::string_view kNeverApproved[] = {"tv_attach_worktree", "tv_task_start_work",
                                                        "tv_create_routine", "tv_update_routine",
                                                        "tv_delete_routine"};
  for (std::string_view tool : kNeverApproved) {
    if (name == tool) return false;
  }
  if (assistant_bound)
    return std::find(kPreapprovedOwnTools.begin(), kPreapprovedOwnTools.end(), name) !=
           kPreapprovedOwnTools.end();
  return name.starts_with("tv_");
}

bool is_prompt_tool(std::string_view name) {
  const auto is_prompt_name = [](std::string_view tool) {
    return tool == "user_question" || tool == "permission_prompt" || tool == "AskUserQuestion";
  };
  if (is_prompt_name(name)) return true;
  if (!name.starts_with("mcp__")) return false;
  std::string_view rest = name.substr(5);
  const std::size_t separator = rest.find("__");
  if (separator == std::string_view::npos) return false;
  return is_prompt_name(rest.substr(separator + 2));
}

}  // namespace tavrin::engine::prompts
