#pragma once

// The event sink of a host without a window: one log line per engine event
// (target `tavrin_engine::dispatchers`, level info). The command line's
// short-lived engine contexts use it alone; the daemon puts it after its
// relay push sink.

#include "engine/dispatcher.hpp"

namespace tavrin::engine::dispatchers {

/// The log target of the dispatch lines.
inline constexpr std::string_view kDispatchTarget = "tavrin_engine::dispatchers";

/// The one line the logging sink writes for `event`, without its level and
/// target: "dispatching orchestration event ..." with the run's fields,
/// "dispatching event event=... work_item_id=..." for events of one work item,
/// "dispatching event event=..." for the others.
std::string dispatch_line(const EngineEvent& event);

class LoggingSink final : public EventSink {
 public:
  /// Writes the dispatch line when info is enabled; always succeeds.
  Result<void, EmitError> emit(EngineEvent event) override;
  /// Nothing goes on to the relay from here.
  bool accepts(const EngineEvent&) const override { return false; }
};

}  // namespace tavrin::engine::dispatchers
