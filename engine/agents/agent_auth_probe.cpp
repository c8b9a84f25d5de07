#include "engine/agents/agent_auth_probe.hpp"

#include <future>

#include <nlohmann/json.hpp>

#include "adapters/agents_file.hpp"
#include "adapters/provider_usage.hpp"
#include "core/log.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/agents/program_lookup.hpp"
#include "engine/app_context.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/harness_secret_store.hpp"

namespace tavrin::engine::agents {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::agent_operations";

using engine::harnesses::HarnessAccountKey;

std::uint64_t now_ms() {
  const auto ms = core::now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string account_text(std::string_view account, std::string_view reason) {
  return "The account requested for this probe (" + std::string(account) + ") " + std::string(reason) +
         ". Pick an account that exists on this host, or use the system login.";
}

AgentAuthProbeResult result_of(const HarnessAccountKey& key, const engine::agents::AuthStatusEntry& entry) {
  AgentAuthProbeResult r;
  r.agent_id = key.agent_id;
  if (!key.is_system()) r.account_id = key.account_id;
  r.auth_status = entry.status;
  r.method = entry.method;
  r.checked_at = entry.checked_at;
  r.detail = entry.detail;
  return r;
}

std::optional<std::string> home_folder() {
  auto home = core::home_dir();
  if (!home) return std::nullopt;
  return home->string();
}

// The system login's answer changed: the published agent list shows it.
void republish_agent_list(AppContext& ctx) {
  auto snapshot = ctx.read_agents_file();
  if (!snapshot) return;
  CanonicalAgentList list{snapshot->revision, snapshot->boot_id, std::move(snapshot->agents)};
  auto value = list.serialize();
  nlohmann::json payload = value ? std::move(*value) : nlohmann::json(nullptr);
  enrich_agent_list(ctx, payload);
  ctx.send_cloud_state(cloud::AgentsUpdated{std::move(payload)});
}

engine::agents::AuthStatusEntry probe_entry(AppContext& ctx, const HarnessAccountKey& key,
                                            const adapters::AgentConfig& entry,
                                            const adapters::HarnessDescriptor& harness,
                                            Result<void, std::string>& failure) {
  const StatusProbe recipe = login_status_probe(harness);
  if (key.is_system() && ctx.harness_secrets) {
    if (auto secret = ctx.harness_secrets->get(key.agent_id); secret && !secret->value.empty()) {
      return {"Tavrin-managed " + secret->env_key + " key", now_ms(), adapters::AuthProbeMethod::ApiKey,
              AuthStatus::Authenticated};
    }
  }
  std::optional<std::string> program;
  if (entry.cli_path && is_regular_file(*entry.cli_path)) {
    program = entry.cli_path;
  } else if (harness.resolved_cli_binary && is_regular_file(*harness.resolved_cli_binary)) {
    program = harness.resolved_cli_binary;
  } else {
    program = locate_with_which(harness.cli_binary);
  }
  std::vector<std::pair<std::string, std::string>> account_env;
  if (!key.is_system()) {
    auto env = ctx.harness_accounts->account_config_dir_env(key.agent_id, key.account_id);
    if (!env) {
      failure = unexpected(account_text(key.account_id, "has no usable config directory"));
      return {};
    }
    account_env.push_back(std::move(*env));
  }
  if (probe_needs_program(recipe) && !program) {
    return {harness.cli_binary + " CLI not found on host", now_ms(), std::nullopt, AuthStatus::Unknown};
  }
  auto outcome = run_auth_probe(recipe, program.value_or(harness.cli_binary), harness.cli_args,
                                harness.cli_env, account_env, home_folder());
  return {outcome.detail, now_ms(), outcome.method, outcome.status};
}

}  // namespace

nlohmann::ordered_json auth_probe_result_json(const AgentAuthProbeResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["agent_id"] = r.agent_id;
  if (r.account_id) out["account_id"] = *r.account_id;
  out["auth_status"] = std::string(engine::agents::as_str(r.auth_status));
  if (r.method) out["method"] = std::string(adapters::as_str(*r.method));
  out["checked_at"] = r.checked_at;
  if (r.detail) out["detail"] = *r.detail;
  return out;
}

nlohmann::json auth_probe_result_value(const AgentAuthProbeResult& r) {
  nlohmann::json out = nlohmann::json::object();
  out["agent_id"] = r.agent_id;
  if (r.account_id) out["account_id"] = *r.account_id;
  out["auth_status"] = std::string(engine::agents::as_str(r.auth_status));
  if (r.method) adapters::write_auth_method_entry(out, "method", *r.method);
  out["checked_at"] = r.checked_at;
  if (r.detail) out["detail"] = *r.detail;
  return out;
}

Result<HarnessAccountKey, std::string> resolve_probe_account(AppContext& ctx, std::string_view agent_id,
                                                             const std::optional<std::string>& account_id) {
  auto key = HarnessAccountKey::make(agent_id, account_id);
  if (key.is_system()) return key;
  if (!engine::harnesses::validate_account_id(key.account_id)) {
    return unexpected(
        std::string("The account id requested for this probe is invalid. Pick an account that exists on this "
                    "host, or use the "
                    "system login."));
  }
  if (agent_id != "claude-code" && agent_id != "codex") {
    return unexpected(account_text(key.account_id, "cannot be used with this agent"));
  }
  auto account = ctx.harness_accounts->find(key.account_id);
  if (!account) return unexpected(account_text(key.account_id, "is not in the account registry"));
  if (account->agent_id != agent_id)
    return unexpected(account_text(key.account_id, "belongs to a different agent"));
  return key;
}

Result<AgentAuthProbeResult, std::string> probe_agent_auth(AppContext& ctx, std::string_view agent_id,
                                                           const std::optional<std::string>& account_id,
                                                           bool refresh) {
  auto key = resolve_probe_account(ctx, agent_id, account_id);
  if (!key) return unexpected(std::move(key.error()));
  if (!refresh) {
    if (auto cached = ctx.auth_status_cache->get_fresh(*key)) return result_of(*key, *cached);
  }
  core::LockGuard single_flight = ctx.auth_status_cache->probe_lock(*key)->lock();
  if (!refresh) {
    // Another caller may have answered while this one waited.
    if (auto cached = ctx.auth_status_cache->get_fresh(*key)) return result_of(*key, *cached);
  }

  auto configured = load_configured_agent(ctx, agent_id);
  if (!configured) return unexpected(std::move(configured.error()));
  const adapters::AgentConfig* entry = &configured->entry;
  const adapters::SharedDescriptor& harness = configured->harness;

  Result<void, std::string> failure;
  engine::agents::AuthStatusEntry answer = probe_entry(ctx, *key, *entry, *harness, failure);
  if (!failure) return unexpected(std::move(failure.error()));

  const auto previous = ctx.auth_status_cache->peek(*key);
  ctx.auth_status_cache->insert(*key, answer);
  if (key->is_system() && (!previous || previous->status != answer.status)) republish_agent_list(ctx);
  return result_of(*key, answer);
}

Result<AgentAuthProbeResult, std::string> agent_auth_probe(AppContext& ctx, std::string_view agent_id,
                                                           const std::optional<std::string>& account_id,
                                                           bool refresh, bool finalize_reauth) {
  auto result = probe_agent_auth(ctx, agent_id, account_id, refresh);
  if (!result) return result;
  const bool record = account_id && !account_id->empty() && refresh && finalize_reauth &&
                      result->auth_status == AuthStatus::Authenticated;
  if (!record) return result;

  const std::string account(core::trim(*account_id));
  auto reason = [&]() -> Result<void, std::string> {
    auto stored = ctx.harness_accounts->find(account);
    if (!stored || stored->agent_id != agent_id) {
      return unexpected(std::string("That account is not registered for this harness on this host."));
    }
    if (!ctx.harness_registry->get(agent_id)) return unexpected("Unknown agent: " + std::string(agent_id));
    const auto dir = ctx.harness_accounts->accounts_root() / agent_id / account;
    return engine::harnesses::finalize_account_reauth(*ctx.harness_accounts, agent_id, account, dir,
                                                      core::home_dir());
  }();
  if (!reason)
    log::warn(kTarget, "agent_auth_probe: could not record re-auth for {}: {}", agent_id, reason.error());
  return result;
}

Result<std::vector<AgentAuthProbeResult>, std::string> agent_auth_probe_all(AppContext& ctx, bool refresh) {
  auto path = ctx.agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  std::vector<std::future<Result<AgentAuthProbeResult, std::string>>> probes;
  for (const auto& entry : file->agents) {
    probes.push_back(std::async(std::launch::async, [&ctx, id = entry.id, refresh] {
      return probe_agent_auth(ctx, id, std::nullopt, refresh);
    }));
  }
  std::vector<AgentAuthProbeResult> results;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    auto probed = probes[i].get();
    if (probed) {
      results.push_back(std::move(*probed));
      continue;
    }
    AgentAuthProbeResult failed;
    failed.agent_id = file->agents[i].id;
    failed.checked_at = now_ms();
    failed.detail = std::move(probed.error());
    results.push_back(std::move(failed));
  }
  return results;
}

StatusProbeOutcome run_auth_probe(const StatusProbe& recipe, const std::string& program,
                                  const std::vector<std::string>& cli_args,
                                  const std::vector<std::pair<std::string, std::string>>& cli_env,
                                  const std::vector<std::pair<std::string, std::string>>& account_env,
                                  const std::optional<std::string>& home) {
  return run_status_probe(
      recipe, StatusProbeInput{program, cli_args, cli_env, account_env, home, environment_snapshot()});
}

}  // namespace tavrin::engine::agents
