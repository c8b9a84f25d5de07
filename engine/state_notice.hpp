#pragma once

// The messages of the engine context's `events` broadcast: state changes that
// the host's bridge turns into window events.

#include <string>
#include <variant>

#include "engine/engine_event.hpp"

namespace tavrin::engine {

/// An assistant's rolled-up activity changed.
struct AssistantActivityNotice {
  /// The assistant's id as text.
  std::string assistant_id;
  AssistantActivity activity = AssistantActivity::Idle;
  friend bool operator==(const AssistantActivityNotice&, const AssistantActivityNotice&) = default;
};

using StateNotice = std::variant<AssistantActivityNotice>;

}  // namespace tavrin::engine
