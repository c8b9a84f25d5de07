#include "engine/agents/provider_usage_probe.hpp"

#include <cstdlib>

#include "adapters/agents_file.hpp"
#include "adapters/registry.hpp"
#include "core/storage_paths.hpp"
#include "core/time.hpp"
#include "engine/agents/agent_auth_probe.hpp"
#include "engine/agents/program_lookup.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/app_context.hpp"

namespace tavrin::engine::agents {

namespace {

std::int64_t now_ms() {
  return std::max<std::int64_t>(0, core::now_ms());
}

adapters::ProviderUsageSnapshot bare_snapshot(const UsageReadInputs& inputs,
                                              adapters::UsageAvailability availability,
                                              std::optional<std::string> reason) {
  adapters::ProviderUsageSnapshot s;
  s.agent_id = inputs.agent_id;
  s.account_id = inputs.account_id;
  s.provider = inputs.provider;
  s.availability = availability;
  s.unavailable_reason = std::move(reason);
  s.checked_at_ms = now_ms();
  return s;
}

// Reads one harness's usage files under `folder` (the home folder for the own
// login, the account's configuration folder otherwise).
Result<adapters::ProviderUsageSnapshot, std::string> read_usage(
    const UsageReadInputs& inputs, const std::optional<std::filesystem::path>& folder, bool own_login) {
  const bool claude = inputs.agent_id == adapters::kClaudeCodeId;
  const bool codex = inputs.agent_id == adapters::kCodexId;
  if (!claude && !codex) return bare_snapshot(inputs, adapters::UsageAvailability::Unsupported, std::nullopt);
  if (!folder) return bare_snapshot(inputs, adapters::UsageAvailability::Unknown, "no_data");
  const std::filesystem::path base = codex && own_login ? *folder / ".codex" : *folder;
  const std::filesystem::path source = claude ? base / ".claude.json" : base / "auth.json";
  if (!std::filesystem::exists(source) && !(codex && std::filesystem::exists(base / "sessions"))) {
    return bare_snapshot(inputs, adapters::UsageAvailability::Unknown, "no_data");
  }
  // Reading the providers' own usage records comes with the usage subsystem.
  return unexpected("reading " + source.string() + " is not available in this build");
}

// Only Codex (any account) and Claude Code (its own login) can fetch live
// figures; the switch turns that off for them. What they would fetch comes
// with the live usage refresh, so they answer unsupported here too.
adapters::LiveRefreshOutcome live_refresh_outcome(const engine::harnesses::HarnessAccountKey& key) {
  const bool live_source =
      key.agent_id == adapters::kCodexId || (key.agent_id == adapters::kClaudeCodeId && key.is_system());
  if (live_source && std::getenv("TAVRIN_DISABLE_LIVE_USAGE"))
    return adapters::LiveRefreshOutcome{adapters::LiveRefreshStatus::Disabled, {}, {}, {}};
  return adapters::LiveRefreshOutcome{adapters::LiveRefreshStatus::Unsupported, {}, {}, {}};
}

}  // namespace

adapters::ProviderUsageSnapshot finish_usage_probe(AppContext& ctx,
                                                   const engine::harnesses::HarnessAccountKey& key,
                                                   adapters::ProviderUsageSnapshot snapshot,
                                                   std::optional<adapters::LiveRefreshOutcome> live) {
  adapters::ProviderUsageSnapshot completed =
      ctx.provider_usage_cache->complete_and_store(key, std::move(snapshot));
  completed.live_refresh = std::move(live);
  return completed;
}

std::future<Result<adapters::ProviderUsageSnapshot, std::string>> spawn_account_usage_read(
    UsageReadInputs inputs, std::filesystem::path account_dir) {
  return std::async(std::launch::async, [inputs = std::move(inputs), dir = std::move(account_dir)] {
    return read_usage(inputs, dir, false);
  });
}

std::future<Result<adapters::ProviderUsageSnapshot, std::string>> spawn_system_usage_read(
    UsageReadInputs inputs, std::optional<std::filesystem::path> home) {
  return std::async(std::launch::async, [inputs = std::move(inputs), home = std::move(home)] {
    return read_usage(inputs, home, true);
  });
}

Result<adapters::ProviderUsageSnapshot, std::string> probe_agent_usage(
    AppContext& ctx, std::string_view agent_id, const std::optional<std::string>& account_id, bool refresh,
    std::optional<adapters::LiveRefreshReason> live, std::chrono::steady_clock::time_point started) {
  auto key = resolve_probe_account(ctx, agent_id, account_id);
  if (!key) return unexpected(std::move(key.error()));
  auto& cache = *ctx.provider_usage_cache;
  auto fresh_cached = [&](bool stored_after_start) -> std::optional<adapters::ProviderUsageSnapshot> {
    auto at = cache.stored_at(*key);
    if (!at || std::chrono::steady_clock::now() - *at > kUsageFreshFor) return std::nullopt;
    if (stored_after_start && *at < started) return std::nullopt;
    return cache.get(*key);
  };
  if (!refresh) {
    if (auto cached = fresh_cached(false))
      return finish_usage_probe(ctx, *key, std::move(*cached), std::nullopt);
  }
  std::optional<adapters::LiveRefreshOutcome> outcome;
  if (live) outcome = live_refresh_outcome(*key);
  if (auto reused = fresh_cached(true))
    return finish_usage_probe(ctx, *key, std::move(*reused), std::move(outcome));

  auto path = ctx.agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  if (!adapters::find_agent_entry(file->agents, agent_id))
    return unexpected("Agent not found: " + std::string(agent_id));
  auto harness = ctx.harness_registry->get(agent_id);
  if (!harness) return unexpected("Unknown agent: " + std::string(agent_id));

  const std::uint64_t generation = cache.generation(agent_id);
  UsageReadInputs inputs{std::string(agent_id), harness->provider,
                         key->is_system() ? std::nullopt : std::optional(key->account_id)};
  auto task = key->is_system()
                  ? spawn_system_usage_read(std::move(inputs), core::home_dir())
                  : spawn_account_usage_read(std::move(inputs), ctx.harness_accounts->accounts_root() /
                                                                    agent_id / key->account_id);
  Result<adapters::ProviderUsageSnapshot, std::string> read = unexpected(std::string());
  try {
    read = task.get();
  } catch (const std::exception& error) {
    return unexpected(std::string("usage probe task failed: ") + error.what());
  }
  if (!read) return read;
  if (cache.generation(agent_id) != generation) {
    return unexpected("usage probe invalidated while running: " + std::string(agent_id));
  }
  return finish_usage_probe(ctx, *key, std::move(*read), std::move(outcome));
}

adapters::ProviderUsageSnapshot probe_usage_with_fallback(AppContext& ctx, std::string_view agent_id,
                                                          bool refresh) {
  auto probed =
      probe_agent_usage(ctx, agent_id, std::nullopt, refresh, std::nullopt, std::chrono::steady_clock::now());
  if (probed) return std::move(*probed);
  const auto key = engine::harnesses::HarnessAccountKey::system(agent_id);
  if (auto stored = ctx.provider_usage_cache->get(key)) {
    return ctx.provider_usage_cache->complete_and_store(key, std::move(*stored));
  }
  adapters::ProviderUsageSnapshot placeholder;
  placeholder.agent_id = std::string(agent_id);
  placeholder.availability = adapters::UsageAvailability::Unknown;
  placeholder.unavailable_reason = "probe_error";
  placeholder.checked_at_ms = now_ms();
  return placeholder;
}

Result<std::vector<adapters::ProviderUsageSnapshot>, std::string> probe_usage_for_all_agents(AppContext& ctx,
                                                                                             bool refresh) {
  auto path = ctx.agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  auto file = adapters::load_agents_file(*path, *ctx.harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  std::vector<std::future<adapters::ProviderUsageSnapshot>> steps;
  for (const auto& entry : file->agents) {
    steps.push_back(std::async(std::launch::async, [&ctx, id = entry.id, refresh] {
      return probe_usage_with_fallback(ctx, id, refresh);
    }));
  }
  std::vector<adapters::ProviderUsageSnapshot> snapshots;
  for (auto& step : steps) snapshots.push_back(step.get());
  return snapshots;
}

}  // namespace tavrin::engine::agents
