#pragma once

// The models and session modes each agent's harness offers, learned from the
// agent's own program (through its adapter, or by a protocol handshake) and
// kept in two small cache files under the data root's `cache` folder. A
// fruitless discovery is not repeated for the same agent within 60 seconds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_types.hpp"
#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

/// A fruitless discovery blocks unforced repeats this long.
inline constexpr std::chrono::seconds kDiscoveryRetryAfter{60};

/// `<root>/cache/<agent id>-models.json` and `-modes.json`.
std::filesystem::path models_cache_path(const std::filesystem::path& root, std::string_view agent_id);
std::filesystem::path modes_cache_path(const std::filesystem::path& root, std::string_view agent_id);
/// The cached models; a missing, unreadable or unparsable file is an empty list.
std::vector<adapters::ModelOption> read_models_cache(const std::filesystem::path& root,
                                                     std::string_view agent_id);
/// Writes the agent's model list (atomic replace); failures are logged.
void write_models_cache(const std::filesystem::path& root, std::string_view agent_id,
                        const std::vector<adapters::ModelOption>& models);
/// The cached modes, or nothing.
std::optional<adapters::AgentModes> read_modes_cache(const std::filesystem::path& root,
                                                     std::string_view agent_id);

/// The adapter of an agent of `registry` for its resolved program. Error: "Unknown agent: {}".
Result<std::shared_ptr<adapters::AgentAdapter>, std::string> create_agent_adapter(
    const adapters::HarnessRegistry& registry, std::string_view agent_id, const std::string& cli_path);

/// What discovery does outside: building the adapter and the handshake discovery.
struct DiscoverySteps {
  std::function<Result<std::shared_ptr<adapters::AgentAdapter>, std::string>(std::string_view,
                                                                             const std::string&)>
      create_adapter;
  /// Starts the agent once, learns its models and modes, writes both caches
  /// and returns the models (empty on failure).
  std::function<std::vector<adapters::ModelOption>(AppContext&, std::string_view, adapters::AgentAdapter&)>
      seed_via_handshake;
  /// The monotonic clock of the attempt tables.
  std::function<std::chrono::steady_clock::time_point()> now;
};

/// The agent's models: the cached list when non-empty (unless forced),
/// else what discovery finds, else the cached list. Never fails.
std::vector<adapters::ModelOption> discover_and_cache_models(AppContext& ctx, std::string_view agent_id,
                                                             bool force, const DiscoverySteps& steps = {});

/// The agent's modes: the cached ones when they list any, else what a
/// handshake discovery wrote, else nothing. Never fails.
std::optional<adapters::AgentModes> discover_and_cache_modes(AppContext& ctx, std::string_view agent_id,
                                                             const DiscoverySteps& steps = {});

/// Starts the agent's program once with the prompt "hello" in the current
/// directory (else /tmp) and its stored API key, runs the adapter's opening
/// handshake, kills the process and reaps it, then caches the models it
/// reported (also an empty list) and its modes when it reported any. No turn
/// is ever sent. A failed launch or handshake is logged
/// ("seed_models_via_handshake: spawn '{}' failed: {}", "... handshake '{}'
/// failed: {}"), writes nothing and gives an empty list.
std::vector<adapters::ModelOption> seed_models_via_handshake(AppContext& ctx, std::string_view agent_id,
                                                             adapters::AgentAdapter& adapter);

/// Forgets every recorded fruitless discovery (for tests).
void clear_discovery_attempts();

}  // namespace tavrin::engine::agents
