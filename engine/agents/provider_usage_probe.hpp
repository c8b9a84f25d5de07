#pragma once

// How much of a provider's usage allowance a harness account has used: one
// account at a time (cached for 60 seconds), or every agent of agents.yaml at
// once with a per-agent fallback so one failing agent never fails the rest.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/provider_usage.hpp"
#include "core/result.hpp"
#include "engine/harnesses/harness_account_store.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

/// A stored snapshot younger than this answers without reading any file.
inline constexpr std::chrono::seconds kUsageFreshFor{60};

/// Probes one harness account. Without `refresh` a snapshot stored at most
/// 60 s ago is returned; with a live reason a live refresh is attempted and
/// its outcome attached. Errors: the account texts, "Agent not found: {}",
/// "Unknown agent: {}", "usage probe task failed: {}",
/// "usage probe invalidated while running: {}".
Result<adapters::ProviderUsageSnapshot, std::string> probe_agent_usage(
    AppContext& ctx, std::string_view agent_id, const std::optional<std::string>& account_id, bool refresh,
    std::optional<adapters::LiveRefreshReason> live, std::chrono::steady_clock::time_point started);

/// Every agent of agents.yaml (disabled ones too), in the loader's order.
Result<std::vector<adapters::ProviderUsageSnapshot>, std::string> probe_usage_for_all_agents(AppContext& ctx,
                                                                                             bool refresh);

/// The agent's own login; on failure its stored snapshot of any age, else a
/// placeholder with `unavailable_reason` "probe_error". Never fails.
adapters::ProviderUsageSnapshot probe_usage_with_fallback(AppContext& ctx, std::string_view agent_id,
                                                          bool refresh);

/// Stores and announces the snapshot through the usage cache and attaches
/// this call's live outcome to the copy it returns.
adapters::ProviderUsageSnapshot finish_usage_probe(AppContext& ctx,
                                                   const engine::harnesses::HarnessAccountKey& key,
                                                   adapters::ProviderUsageSnapshot snapshot,
                                                   std::optional<adapters::LiveRefreshOutcome> live);

/// What the blocking file reads are given.
struct UsageReadInputs {
  std::string agent_id;
  std::string provider;
  std::optional<std::string> account_id;
};

/// Reads a managed account's files (its configuration folder) on a blocking task.
std::future<Result<adapters::ProviderUsageSnapshot, std::string>> spawn_account_usage_read(
    UsageReadInputs inputs, std::filesystem::path account_dir);
/// Reads the harness's own files under the home folder on a blocking task.
std::future<Result<adapters::ProviderUsageSnapshot, std::string>> spawn_system_usage_read(
    UsageReadInputs inputs, std::optional<std::filesystem::path> home);

}  // namespace tavrin::engine::agents
