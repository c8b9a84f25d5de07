#pragma once

// Which adapter family produced a session's rows: decided once per session and
// kept in the work item's own metadata under `tavrin_adapter_family`, so
// readers of its history know it even after the agent entry changed or went.
// No family is written and read as "unknown".

#include <optional>
#include <string_view>
#include <utility>

#include "adapters/registry.hpp"
#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"
#include "engine/agents/agent_family.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

/// The metadata key holding a session's family.
inline constexpr std::string_view kAdapterFamilyKey = "tavrin_adapter_family";

/// "claude", "codex", "acp", or "unknown" for none.
std::string_view adapter_family_text(const std::optional<adapters::AdapterFamily>& family);

/// The family of a session: the stored one when the metadata holds it (a
/// value that is not one of the three names is unknown), else the answer of
/// `registry` for the agent; unknown without an agent.
std::optional<adapters::AdapterFamily> adapter_family_for_agent(
    const adapters::HarnessRegistry& registry, const std::optional<std::string_view>& agent_id,
    const std::map<std::string, core::JsonValue>* metadata);

/// The work item (from the cache, else the repository) with its family,
/// under the work item's lock. The first resolution of a session stores the
/// family (unknown included) and saves the work item; automated work items
/// are unknown and never written. Errors: loading or saving the work item.
Result<std::pair<core::WorkItemFull, std::optional<adapters::AdapterFamily>>, core::CoreError>
resolve_session_provenance(AppContext& ctx, const core::Uuid& work_item_id);

}  // namespace tavrin::engine::sessions
