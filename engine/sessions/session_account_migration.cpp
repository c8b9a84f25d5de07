#include "engine/sessions/session_account_migration.hpp"

#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/data_root/audit.hpp"
#include "engine/engine_event.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/sessions/launch/agent_launch_defaults.hpp"
#include "engine/sessions/launch/launch_lookups.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_claim.hpp"

namespace tavrin::engine::sessions {

namespace {

SessionAccountSwitchError error(std::string code, std::string message,
                                std::optional<nlohmann::json> details = std::nullopt) {
  SessionAccountSwitchError e{std::move(code), std::move(message), std::nullopt};
  if (details) e.details_value = core::JsonValue(std::move(*details));
  return e;
}

SessionAccountSwitchError missing_work_item() {
  return error("work_item_missing", "That session is not on this host.");
}

SessionAccountSwitchError not_idle() {
  return error("session_busy", "Stop this session before continuing it on another account.");
}

bool idle(AppContext& ctx, const core::WorkItemFull& item) {
  const bool resting =
      item.status == core::WorkItemStatus::Stopped || item.status == core::WorkItemStatus::Completed ||
      item.status == core::WorkItemStatus::Failed || item.status == core::WorkItemStatus::Interrupted;
  return resting && !ctx.process_manager->contains(item.id);
}

// Checks 7 and 8: the target is a registered account of the session's agent.
std::optional<SessionAccountSwitchError> check_target_account(AppContext& ctx, const std::string& target,
                                                              const std::string& agent_id) {
  if (target == "system") return std::nullopt;
  std::optional<engine::harnesses::HarnessAccount> account =
      ctx.harness_accounts ? ctx.harness_accounts->find(target) : std::nullopt;
  if (!account)
    return error("account_missing", "That account is not in the account registry on this host.",
                 nlohmann::json{{"account_id", target}});
  if (account->agent_id != agent_id)
    return error("account_missing", "That account belongs to a different agent.",
                 nlohmann::json{{"account_id", target}});
  return std::nullopt;
}

}  // namespace

Result<SessionAccountSwitchResult, SessionAccountSwitchError> migrate_session_account(
    AppContext& ctx, std::string_view work_item_id, std::string_view target_account_id, bool fresh) {
  // 1-2.
  auto id = core::Uuid::parse(work_item_id);
  if (!id) return unexpected(error("validation_error", "work_item_id must be a session id"));
  auto loaded = ctx.work_items->load(*id);
  if (!loaded) return unexpected(missing_work_item());
  core::WorkItemFull item = std::move(*loaded);

  // Only harnesses with managed accounts move.
  const core::AgentBinding* binding = item.agent();
  const std::string unsupported = "Only Claude Code and Codex sessions can continue on another account.";
  if (!binding) return unexpected(error("unsupported_agent", unsupported));
  const std::string agent_id = binding->agent_id;
  if (auto harness = ctx.harness_registry->get(agent_id);
      !harness || harness->profile.account_config_env.empty())
    return unexpected(error("unsupported_agent", unsupported, nlohmann::json{{"agent_id", agent_id}}));

  // The target account.
  const std::string target(core::trim(target_account_id));
  if (target.empty()) return unexpected(error("validation_error", "target_account_id required"));
  if (target != "system" && !engine::harnesses::validate_account_id(target))
    return unexpected(error("invalid_account_id", "That account id is not valid."));
  if (auto refused = check_target_account(ctx, target, agent_id)) return unexpected(std::move(*refused));
  const engine::sessions::launch::AgentLaunchDefaults defaults =
      engine::sessions::launch::read_agent_launch_defaults(ctx.storage_paths().agents_file, agent_id);
  const std::string source =
      engine::sessions::launch::resolve_harness_account_id(std::nullopt, item, defaults.default_account_id)
          .value_or("system");
  if (target == source)
    return unexpected(error("validation_error", "This session already runs on that account."));

  // Under the session start claim, the session must be idle.
  auto claim = claim_session_start(ctx, *id);
  if (!claim)
    return unexpected(error("session_busy", "This session is starting; try again once it settles."));
  auto reread = ctx.work_items->load(*id);
  if (!reread) return unexpected(missing_work_item());
  item = std::move(*reread);
  if (!idle(ctx, item)) return unexpected(not_idle());

  // The transcript, in mode copy.
  std::string outcome = "fresh";
  if (!fresh) {
    const auto& conversation = item.agent()->harness_state.conversation_id;
    const std::string conversation_id = conversation ? std::string(core::trim(*conversation)) : std::string();
    if (conversation_id.empty())
      return unexpected(error("transcript_not_found", "This session has no saved transcript yet.",
                              nlohmann::json{{"mode", "copy"}}));
    if (!is_valid_conversation_id(conversation_id))
      return unexpected(error("validation_error", "This session's transcript id is not usable."));
    auto copied = copy_session_transcript(agent_id, source, target, ctx.harness_accounts->accounts_root(),
                                          item.working_directory, conversation_id);
    if (!copied) return unexpected(std::move(copied.error()));
    outcome = *copied == CopyOutcome::Copied ? "copied" : "already_present";
  }

  // Commit under the work item's lock.
  {
    core::LockGuard item_lock = ctx.work_items->lock_item(*id);
    auto current = ctx.work_items->load(*id);
    if (!current) return unexpected(missing_work_item());
    core::WorkItemFull committed = std::move(*current);
    if (!idle(ctx, committed)) return unexpected(not_idle());
    if (auto refused = check_target_account(ctx, target, agent_id)) return unexpected(std::move(*refused));
    committed.harness_account_id = target;
    if (fresh) committed.agent()->harness_state.conversation_id.reset();
    committed.last_active_at = core::now();
    if (!ctx.work_items->save(committed))
      return unexpected(error("internal", "Could not save this session's account change."));
    {
      std::unique_lock lock(ctx.work_item_cache->mutex);
      ctx.work_item_cache->put(committed);
    }
    (void)ctx.dispatcher->dispatch(EngineEvent(WorkItemUpdated{committed}));
  }

  SessionAccountSwitchResult result{id->to_string(),          agent_id, source, target,
                                    fresh ? "fresh" : "copy", outcome,  fresh};
  const std::filesystem::path audit = ctx.storage_paths().audit;
  if (!audit.empty()) {
    (void)engine::data_root::append_audit_record(
        audit, "harness_account_session_switch",
        nlohmann::json{{"work_item_id", result.work_item_id},
                       {"agent_id", result.agent_id},
                       {"source_account_id", result.source_account_id},
                       {"target_account_id", result.target_account_id},
                       {"mode", result.mode},
                       {"outcome", result.outcome}});
  }
  log::info("tavrin_engine::services::session_account_migration",
            "session account switch: work_item={} agent={} source={} target={} mode={}", result.work_item_id,
            agent_id, source, target, result.mode);
  return result;
}

}  // namespace tavrin::engine::sessions
