#include "engine/sessions/agent_session_record.hpp"

#include <map>

namespace tavrin::engine::sessions {

const std::array<std::string_view, 26> kReservedSessionMetadataKeys = {
    "tavrin_turn_completed_while_paused",
    "tavrin_adapter_family",
    "delegation_scope",
    "delegation_role",
    "parent_work_item_id",
    "root_work_item_id",
    "task_id",
    "routine_instruction_file",
    "project_id",
    "spawned_by_work_item_id",
    "delegation_status",
    "delegation_summary",
    "parent_host_id",
    "delegation_attempt_id",
    "delegation_attempt_no",
    "delegation_retry_of_attempt_id",
    "delegation_retry_of_work_item_id",
    "delegation_superseded_by_attempt_id",
    "delegation_report_seq",
    "delegation_reported_at",
    "delegation_run_id",
    "origin_assistant_id",
    "delegation_remote_children",
    "delegation_report_pending",
    "delegation_user_facing",
    "delegation_follow_up",
};

bool is_resume_mismatch(bool resume_requested, const adapters::AgentSessionRecord& stored,
                        const adapters::AgentSessionRecord& reported) {
  if (!resume_requested) return false;
  if (!stored.conversation_id || stored.conversation_id->empty()) return false;
  if (!reported.conversation_id || reported.conversation_id->empty()) return false;
  if (*stored.conversation_id == *reported.conversation_id) return false;
  return !stored.metadata.contains("fork_pending");
}

void replace_agent_session_record(adapters::AgentSessionRecord& stored,
                                  adapters::AgentSessionRecord reported) {
  std::map<std::string, core::JsonValue> kept;
  for (std::string_view key : kReservedSessionMetadataKeys) {
    if (auto it = stored.metadata.find(std::string(key)); it != stored.metadata.end()) kept.insert(*it);
  }
  stored.conversation_id = std::move(reported.conversation_id);
  stored.metadata = std::move(reported.metadata);
  for (std::string_view key : kReservedSessionMetadataKeys) stored.metadata.erase(std::string(key));
  for (auto& [key, value] : kept) stored.metadata.insert_or_assign(key, std::move(value));
}

}  // namespace tavrin::engine::sessions
