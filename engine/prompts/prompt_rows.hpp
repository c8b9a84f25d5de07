#pragma once

// The pair of session-log rows that brackets every prompt of the loopback
// routes: `prompt_pending` when it starts waiting, `prompt_resolved` when it
// is answered or cancelled. Rows get the session's next sequence number, are
// appended to its log when the session has one, and are published as session
// messages. Callers hold the work item's lock where ordering matters.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::prompts {

/// Persists one prompt row: sequence, append to the session log when the
/// work item is agent-backed with a log path (failure: the warning is logged
/// and an error returned), then publication. The row value and its sequence.
Result<std::pair<nlohmann::json, std::uint64_t>, std::string> persist_mcp_prompt_row(
    AppContext& ctx, const core::Uuid& work_item_id, core::SessionRow row);

/// Persists a row that settles a prompt, answered from anywhere at any
/// time: appended to the session's log when the work item has one (the
/// session's write lock and sequence keep it in order with a running
/// agent), else only given the next sequence number, then published. A
/// failure is logged ("emit_prompt_{kind} persist failed ...") and gives
/// nothing.
std::optional<nlohmann::json> persist_prompt_row(AppContext& ctx, const core::Uuid& work_item_id,
                                                 core::SessionRow row);

/// Builds and persists a `prompt_resolved` row; failures are logged only.
/// Who answered is copied into the row as given.
void emit_prompt_resolved(AppContext& ctx, const core::Uuid& work_item_id, std::string prompt_id,
                          core::PromptKind kind, core::PromptResolution status,
                          std::optional<std::string> cancelled_reason = std::nullopt,
                          std::optional<std::string> resolved_by_id = std::nullopt,
                          std::optional<std::string> resolved_by_name = std::nullopt);

}  // namespace tavrin::engine::prompts
