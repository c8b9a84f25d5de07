#pragma once

// The agent's own session record (its conversation id and metadata) as the
// output reader stores it: which metadata keys belong to the engine, and when
// a resumed start came back under another conversation.

#include <array>
#include <string_view>

#include "adapters/adapter_event.hpp"

namespace tavrin::engine::sessions {

/// Metadata keys of the engine, kept from the stored record whatever the agent reports.
extern const std::array<std::string_view, 26> kReservedSessionMetadataKeys;

/// True when a start that asked to resume came back under a different,
/// non-empty conversation id than the stored non-empty one, and no fork was
/// pending ("fork_pending" in the stored metadata).
bool is_resume_mismatch(bool resume_requested, const adapters::AgentSessionRecord& stored,
                        const adapters::AgentSessionRecord& reported);

/// Takes the reported id and metadata over into `stored`, keeping the stored
/// 64-bit value and the stored entries of the reserved keys (or their absence).
void replace_agent_session_record(adapters::AgentSessionRecord& stored,
                                  adapters::AgentSessionRecord reported);

}  // namespace tavrin::engine::sessions
