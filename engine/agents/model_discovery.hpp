#pragma once

// The models and session modes each agent's harness offers, learned from the
// agent's own program (through its adapter, or by a protocol handshake) and
// kept in the model list and mode caches, whose cooldown registers keep a
// fruitless discovery from being repeated for the same agent within 60
// seconds.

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
#include "engine/agents/model_list_cache.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::agents {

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
  /// The monotonic clock of the cooldown registers.
  std::function<DiscoveryClock::time_point()> now;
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
/// handshake, kills the process and reaps it, then caches the models and the
/// modes it reported; an empty report leaves what is stored. No turn is ever
/// sent. A failed launch or handshake is logged
/// ("seed_models_via_handshake: spawn '{}' failed: {}", "... handshake '{}'
/// failed: {}"), writes nothing and gives an empty list.
std::vector<adapters::ModelOption> seed_models_via_handshake(AppContext& ctx, std::string_view agent_id,
                                                             adapters::AgentAdapter& adapter);

}  // namespace tavrin::engine::agents
