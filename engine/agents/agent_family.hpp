#pragma once

// The adapter family of a session's agent. Tool-call rows carry it so readers
// can classify tools without the work item.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter_family.hpp"
#include "core/json_value.hpp"

namespace tavrin::engine::agents {

/// Looks an agent id up among the harnesses: the family of its adapter, or
/// none for an unregistered id (`HarnessRegistry::adapter_family`).
using FamilyLookup = std::function<std::optional<adapters::AdapterFamily>(std::string_view agent_id)>;

/// The adapter family of a session. The metadata member
/// "tavrin_adapter_family" decides when present ("claude", "codex", "acp";
/// anything else none). Otherwise the agent id does through `harnesses`;
/// none without an agent id or a lookup.
std::optional<adapters::AdapterFamily> adapter_family_of(
    const std::optional<std::string_view>& agent_id, const std::map<std::string, core::JsonValue>* metadata,
    const FamilyLookup& harnesses);

}  // namespace tavrin::engine::agents
