#pragma once

// The family of adapter behind a session: which agent protocol produced its
// rows. Tool-call rows carry it so readers can classify tools without the
// work item.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace tavrin::engine::agents {

enum class AdapterFamily { Claude, Codex, Acp };
/// "claude", "codex" or "acp".
std::string_view adapter_family_name(AdapterFamily family);

/// How the harness registry builds an agent's adapter.
enum class HarnessFactory { ClaudeCode, Codex, Acp };

/// Looks an agent id up in the harness registry: its factory, or nullopt for
/// an unregistered id.
using HarnessLookup = std::function<std::optional<HarnessFactory>(std::string_view agent_id)>;

/// The built-in harnesses with their own adapters: "claude-code" and "codex".
std::optional<HarnessFactory> builtin_harness_factory(std::string_view agent_id);

/// The adapter family of a session. The metadata member
/// "tavrin_adapter_family" decides when present ("claude", "codex", "acp";
/// anything else none). Otherwise the agent id does through the registry:
/// unregistered none, an ACP-built harness "acp", the built-in "codex" and
/// "claude-code" their own family.
std::optional<AdapterFamily> adapter_family_of(const std::optional<std::string_view>& agent_id,
                                               const std::map<std::string, core::JsonValue>* metadata,
                                               const HarnessLookup& registry);

}  // namespace tavrin::engine::agents
