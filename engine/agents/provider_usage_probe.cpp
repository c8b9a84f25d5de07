#include "engine/agents/provider_usage_probe.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "adapters/agents_file.hpp"
#include "adapters/claude/claude_usage_file.hpp"
#include "adapters/codex/rate_limits_probe.hpp"
#include "adapters/registry.hpp"
#include "core/log.hpp"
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
  adapters::ProviderUsageSnapshot snapshot =
      claude ? adapters::claude::read_claude_usage_file(inputs.agent_id, inputs.provider, *folder)
             : adapters::codex::read_codex_usage_snapshot(inputs.agent_id, inputs.provider,
                                                          own_login ? *folder / ".codex" : *folder);
  snapshot.account_id = inputs.account_id;
  return snapshot;
}

constexpr std::string_view kLiveTarget = "tavrin_engine::usage_live";

template <class E>
std::string_view name_of(E value) {
  for (const auto& [item, name] : enum_names(value)) {
    if (item == value) return name;
  }
  return {};
}

// Set (to anything, even the empty text), live refreshes are switched off.
bool live_usage_disabled() {
  return std::getenv("TAVRIN_DISABLE_LIVE_USAGE") != nullptr;
}
// Figures observed more recently than this are not fetched again.
constexpr std::int64_t kLiveFreshMs = 300'000;
// A failed live refresh tells the caller to come back after the lock-out.
constexpr std::int64_t kFailedRetryAfterMs = 1'800'000;

std::int64_t whole_ms(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// What a live refresh came to, and whether it failed (a failure locks the
// agent's live refreshes out).
struct LiveResult {
  adapters::LiveRefreshOutcome outcome;
  bool failure = false;
  std::string detail;
};

LiveResult live_status(adapters::LiveRefreshStatus status, std::string detail = {}) {
  return LiveResult{adapters::LiveRefreshOutcome{status, {}, {}, {}}, false, std::move(detail)};
}

LiveResult live_failure(std::string reason, std::string detail = {}) {
  return LiveResult{
      adapters::LiveRefreshOutcome{adapters::LiveRefreshStatus::Failed, kFailedRetryAfterMs, {}, reason},
      true, detail.empty() ? std::move(reason) : reason + ": " + detail};
}

std::optional<LiveResult> already_fresh(std::optional<std::int64_t> observed_ms) {
  if (!observed_ms) return std::nullopt;
  const std::int64_t age = std::max<std::int64_t>(0, core::now_ms() - *observed_ms);
  if (age >= kLiveFreshMs) return std::nullopt;
  LiveResult result =
      live_status(adapters::LiveRefreshStatus::AlreadyFresh, fmt::format("observed {} ms ago", age));
  result.outcome.fresh_for_ms = kLiveFreshMs - age;
  return result;
}

std::optional<LiveResult> live_slot_refusal(ProviderUsageCache& cache, std::string_view agent_id) {
  const auto slot = cache.try_live_slot(agent_id, std::chrono::steady_clock::now());
  if (slot.kind == ProviderUsageCache::LiveSlot::Kind::Allowed) return std::nullopt;
  const bool locked = slot.kind == ProviderUsageCache::LiveSlot::Kind::LockedOut;
  LiveResult result =
      live_status(locked ? adapters::LiveRefreshStatus::LockedOut : adapters::LiveRefreshStatus::Throttled,
                  fmt::format("{} ms", whole_ms(slot.retry_after)));
  result.outcome.retry_after_ms = whole_ms(slot.retry_after);
  return result;
}

LiveResult refresh_claude_live(AppContext& ctx, const engine::harnesses::HarnessAccountKey& key) {
  if (!key.is_system()) return live_status(adapters::LiveRefreshStatus::Unsupported);
  if (live_usage_disabled()) return live_status(adapters::LiveRefreshStatus::Disabled);
  const auto home = core::home_dir();
  if (!home) return live_failure("no_config");
  if (auto fresh = already_fresh(ctx.provider_usage_cache->latest_observation(key))) return *fresh;
  if (auto fresh = already_fresh(
          adapters::claude::claude_usage_fetched_at(*home / adapters::claude::kClaudeStateFileName)))
    return *fresh;
  // Making Claude Code fetch new figures means driving its program in a
  // terminal until it rewrites its state file; this build does not do that.
  return live_status(adapters::LiveRefreshStatus::Unsupported, "no live Claude Code probe");
}

LiveResult map_codex_rate_limit_error(const adapters::codex::CodexRateLimitProbeError& error) {
  using Kind = adapters::codex::CodexRateLimitProbeError::Kind;
  switch (error.kind) {
    case Kind::Start:
      return live_failure("spawn", error.text);
    case Kind::Timeout:
      return live_failure("timeout");
    case Kind::Rpc: {
      std::int64_t code = 0;
      std::string message = error.text;
      if (error.error && error.error->get().is_object()) {
        const auto& object = error.error->get();
        if (auto it = object.find("code"); it != object.end() && it->is_number_integer())
          code = it->get<std::int64_t>();
        if (auto it = object.find("message"); it != object.end() && it->is_string())
          message = it->get<std::string>();
      }
      if (code == -32601) {
        log::debug(kLiveTarget, "codex app-server has no rate-limit method: {}", message);
        return live_status(adapters::LiveRefreshStatus::Unsupported, message);
      }
      log::debug(kLiveTarget, "codex rate-limit read failed ({}): {}", code, message);
      return live_failure("rpc_error", std::to_string(code));
    }
    case Kind::Protocol:
      break;
  }
  return live_failure("protocol", error.text);
}

LiveResult refresh_codex_live(AppContext& ctx, const engine::harnesses::HarnessAccountKey& key) {
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> codex_home;
  if (key.is_system()) {
    auto home = core::home_dir();
    if (!home) return live_failure("no_config");
    working_dir = *home;
  } else {
    const auto dir = ctx.harness_accounts->accounts_root() / key.agent_id / key.account_id;
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
      return live_status(adapters::LiveRefreshStatus::Unsupported);
    working_dir = dir;
    codex_home = dir;
  }
  if (live_usage_disabled()) return live_status(adapters::LiveRefreshStatus::Disabled);
  auto& cache = *ctx.provider_usage_cache;
  if (auto fresh = already_fresh(cache.latest_observation(key))) return *fresh;
  if (auto refused = live_slot_refusal(cache, key.agent_id)) return *refused;
  auto program = find_program("codex", std::nullopt);
  if (!program) return live_failure("binary_missing");
  auto probed = adapters::codex::probe_codex_rate_limits(*program, working_dir, codex_home);
  if (!probed) return map_codex_rate_limit_error(probed.error());
  record_rate_limits(cache, key.agent_id, key.is_system() ? std::nullopt : std::optional(key.account_id),
                     probed->snapshot,
                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, probed->fetched_at_ms)));
  return live_status(adapters::LiveRefreshStatus::Refreshed);
}

// Asks the agent's program for new figures, when that is allowed now.
adapters::LiveRefreshOutcome refresh_live_usage(AppContext& ctx,
                                                const engine::harnesses::HarnessAccountKey& key,
                                                adapters::LiveRefreshReason reason) {
  LiveResult result = key.agent_id == adapters::kCodexId ? refresh_codex_live(ctx, key)
                      : key.agent_id == adapters::kClaudeCodeId
                          ? refresh_claude_live(ctx, key)
                          : live_status(adapters::LiveRefreshStatus::Unsupported);
  if (result.outcome.status == adapters::LiveRefreshStatus::Refreshed) return result.outcome;
  const std::string status = std::string(name_of(result.outcome.status));
  const std::string shown = result.detail.empty() ? status : status + " (" + result.detail + ")";
  const std::string who = key.agent_id + "::" + key.account_id;
  if (result.failure) {
    ctx.provider_usage_cache->lock_out(key.agent_id, std::chrono::steady_clock::now());
    log::debug(kLiveTarget, "live usage refresh ({}) failed for {}, locking out: {}", name_of(reason), who,
               shown);
  } else {
    log::debug(kLiveTarget, "live usage refresh ({}) declined for {}: {}", name_of(reason), who, shown);
  }
  return result.outcome;
}

// A transient read failure does not replace good figures younger than this.
constexpr std::int64_t kKeepGoodSnapshotMs = 600'000;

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
  if (live) outcome = refresh_live_usage(ctx, *key, *live);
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
  if (read->availability == adapters::UsageAvailability::Unknown &&
      read->unavailable_reason == "read_error") {
    auto previous = cache.get(*key);
    if (previous && previous->availability == adapters::UsageAvailability::Available &&
        std::max<std::int64_t>(0, now_ms() - previous->checked_at_ms) <= kKeepGoodSnapshotMs) {
      previous->live_refresh.reset();
      return finish_usage_probe(ctx, *key, std::move(*previous), std::move(outcome));
    }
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
