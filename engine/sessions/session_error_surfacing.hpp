#pragma once

// Puts an error that happened outside the agent's own output into a
// session's transcript: written to the session log when it can be, and
// always shown live.

#include "core/session_row.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {
class Dispatcher;
}  // namespace tavrin::engine

namespace tavrin::engine::sessions {

class SessionWriter;

/// Appends a copy of `row` through `writer` when one is given (a failed
/// append is logged at warning level, naming the row's error code or "none"),
/// then publishes the written row, or the caller's row without a sequence, as
/// the session's message event.
void surface_session_error(const core::SessionRow& row, engine::sessions::SessionWriter* writer,
                           Dispatcher& dispatcher, const core::Uuid& work_item_id);

}  // namespace tavrin::engine::sessions
