#include "engine/sessions/launch/launch_guards.hpp"

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/harness_secret_store.hpp"

namespace tavrin::engine::sessions::launch {

Result<std::string, SessionServiceError> require_agent_binding(const core::WorkItemFull& work_item) {
  const core::AgentBinding* agent = work_item.agent();
  if (!agent)
    return unexpected(
        SessionServiceError::validation("kind", "Only agent-backed work items can run a lifecycle"));
  return agent->agent_id;
}

SessionServiceError account_id_invalid_error(std::string_view agent_id) {
  return SessionServiceError::agent(
      std::string(agent_id), "account_missing",
      "The account id pinned to this session is invalid. Pick an account for this "
      "session, or remove the pin to use the system login.");
}

SessionServiceError account_missing_error(std::string_view agent_id, std::string_view account_id,
                                          std::string_view reason) {
  return SessionServiceError::agent(
      std::string(agent_id), "account_missing",
      "The account pinned to this session (" + std::string(account_id) + ") " + std::string(reason) +
          ". Pick an account for this session, or remove the pin to use the system "
          "login.");
}

SessionServiceError harness_updating_error(std::string_view agent_id, std::string_view display_name,
                                           const std::optional<std::string>& target_version) {
  std::string message = std::string(display_name) + " is being updated";
  if (target_version) message += " to v" + *target_version;
  message += ". Start the session again when the update finishes.";
  return SessionServiceError::agent(std::string(agent_id), "harness_updating", std::move(message));
}

SessionServiceError detection_failed_error(std::string_view agent_id, std::string message) {
  return SessionServiceError::agent(std::string(agent_id), "detection_failed", std::move(message));
}

Result<std::vector<std::pair<std::string, std::string>>, SessionServiceError> resolve_launch_account_env(
    AppContext& ctx, std::string_view harness_id, const std::optional<std::string>& account_id) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const std::string_view id = account_id ? core::trim(*account_id) : std::string_view();
  if (id.empty() || id == engine::harnesses::kSystemAccountId) {
    Env env;
    if (ctx.harness_secrets) {
      if (auto secret = ctx.harness_secrets->get(harness_id))
        env.emplace_back(secret->env_key, secret->value);
    }
    return env;
  }
  if (!engine::harnesses::validate_account_id(id)) return unexpected(account_id_invalid_error(harness_id));
  std::optional<engine::harnesses::HarnessAccount> account =
      ctx.harness_accounts ? ctx.harness_accounts->find(id) : std::nullopt;
  if (!account) return unexpected(account_missing_error(harness_id, id, "is not in the account registry"));
  if (account->agent_id != harness_id)
    return unexpected(account_missing_error(harness_id, id, "belongs to a different agent"));
  auto variable = ctx.harness_accounts->account_config_dir_env(harness_id, id);
  if (!variable) return unexpected(account_missing_error(harness_id, id, "has no usable config directory"));
  return Env{*variable};
}

Result<int, SessionServiceError> require_spawned_pid(std::optional<int> pid) {
  if (!pid) return unexpected(SessionServiceError::internal("Agent process exited immediately after spawn"));
  return *pid;
}

}  // namespace tavrin::engine::sessions::launch
