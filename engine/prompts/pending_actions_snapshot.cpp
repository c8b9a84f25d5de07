#include "engine/prompts/pending_actions_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/prompts/pending_plan_scan.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"

namespace tavrin::engine::prompts {

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::respond_to_permission";

}  // namespace

Result<std::string, std::string> PendingActionsSnapshot::serialize() const {
  try {
    nlohmann::ordered_json prompt_ids = nlohmann::ordered_json::array();
    for (const auto* list : {&permission_ids, &question_ids, &plan_ids}) {
      for (const auto& id : *list) prompt_ids.push_back(id);
    }
    nlohmann::ordered_json frame;
    frame["type"] = "pending_actions_snapshot";
    frame["session_id"] = session_id;
    frame["sequence"] = sequence;
    frame["context_generation"] = context_generation;
    frame["prompt_ids"] = std::move(prompt_ids);
    frame["permission_ids"] = permission_ids;
    frame["question_ids"] = question_ids;
    frame["plan_ids"] = plan_ids;
    return frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

void broadcast_pending_actions_snapshot(AppContext& ctx, const PermissionState* permissions,
                                        const QuestionState* questions, const core::Uuid& work_item_id) {
  PendingActionsSnapshot snapshot;
  snapshot.session_id = work_item_id.to_string();
  auto item = ctx.work_items->get(work_item_id);
  if (!item) {
    log::warn(kLogTarget, "Skipped pending_actions_snapshot for missing work item {}: {}",
              snapshot.session_id, item.error().display());
    return;
  }
  const core::AgentBinding* agent = item->agent();
  if (!agent) {
    log::warn(kLogTarget, "Skipped pending_actions_snapshot for non-agent work item {}", snapshot.session_id);
    return;
  }
  snapshot.context_generation = item->context_generation();
  for (auto& plan : pending_plan_details(ctx, work_item_id))
    snapshot.plan_ids.push_back(std::move(plan.prompt_id));
  if (permissions) {
    for (auto& prompt : permissions->pending_snapshot(work_item_id))
      snapshot.permission_ids.push_back(std::move(prompt.id));
    for (auto& [id, approval] : permissions->codex_approvals_snapshot(work_item_id))
      snapshot.permission_ids.push_back(std::move(id));
  }
  if (questions) snapshot.question_ids = questions->pending_question_ids(work_item_id);
  snapshot.sequence = ctx.sequence_manager ? ctx.sequence_manager->current_sequence(snapshot.session_id) : 0;

  auto frame = snapshot.serialize();
  if (!frame) {
    log::warn(kLogTarget, "Failed to serialize pending_actions_snapshot after resolution: {}", frame.error());
    return;
  }
  Result<void, std::string> sent = unexpected(std::string("No raw sender available (not connected)"));
  if (ctx.relay_connection) {
    core::LockGuard read = ctx.relay_connection->lock->read();
    sent = ctx.relay_connection->connection.send_raw(std::move(*frame));
  }
  if (!sent) {
    const std::string& error = sent.error();
    if (error.find("No raw sender") != std::string::npos ||
        error.find("not connected") != std::string::npos) {
      log::debug(kLogTarget, "Skipped pending_actions_snapshot after resolution: {}", error);
    } else {
      log::warn(kLogTarget, "Failed to broadcast pending_actions_snapshot after resolution: {}", error);
    }
  }
}

void broadcast_pending_actions_snapshot_locked(AppContext& ctx, const PermissionState* permissions,
                                               const QuestionState* questions,
                                               const core::Uuid& work_item_id) {
  core::LockGuard guard = ctx.work_items->lock_item(work_item_id);
  broadcast_pending_actions_snapshot(ctx, permissions, questions, work_item_id);
}

}  // namespace tavrin::engine::prompts
