#pragma once

// Codex's event-stream line form ({"type": "item.completed", "item": {...}})
// and the fallback reader of every line the app-server steps did not
// consume: at most one session row per line.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/session_row.hpp"

namespace tavrin::adapters::codex {

/// The row a line gives, if any; malformed input is logged and may give a
/// warning row. Never fails.
std::optional<core::SessionRow> read_codex_fallback_line(std::string_view line);

/// The row of one event-stream event (its `type` and the line's other members).
std::optional<core::SessionRow> convert_codex_event(std::string_view type, const nlohmann::json& event);

}  // namespace tavrin::adapters::codex
