#pragma once

// Re-issuing a coordinator session's orchestration gate questions after its
// context was cleared: the questions it was asked belonged to the old
// conversation, so each open gate addressed to it is asked again under the
// new context generation.

#include <cstdint>

#include "core/uuid.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::orchestration {

/// Re-issues the open gate questions of `coordinator` for `generation`.
/// Never fails its caller: a catalogue that cannot be read is logged at
/// error level ("gate reissue catalog read failed: {}") and nothing is
/// issued. A context without an orchestration service has no gates.
void reissue_gate_questions(AppContext& ctx, const core::Uuid& coordinator, std::uint64_t generation);

}  // namespace tavrin::engine::orchestration
