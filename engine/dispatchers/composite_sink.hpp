#pragma once

// Hands each engine event to a fixed list of sinks, one after the other. The
// daemon's list is its relay push sink, then the logging sink: an event's
// relay push has finished before its log line is written, and a failed push
// ends the event there.

#include <memory>
#include <vector>

#include "engine/dispatcher.hpp"

namespace tavrin::engine::dispatchers {

class CompositeSink final : public EventSink {
 public:
  explicit CompositeSink(std::vector<std::shared_ptr<EventSink>> sinks) : sinks_(std::move(sinks)) {}

  /// `emit_with_generation` without a generation.
  Result<void, EmitError> emit(EngineEvent event) override;
  /// A copy of the event to each sink in list order; the first failure is
  /// returned and the sinks after it are not called. An empty list succeeds.
  Result<void, EmitError> emit_with_generation(EngineEvent event,
                                               std::optional<std::uint64_t> generation) override;
  /// True when any listed sink accepts the event.
  bool accepts(const EngineEvent& event) const override;

  const std::vector<std::shared_ptr<EventSink>>& sinks() const { return sinks_; }

 private:
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace tavrin::engine::dispatchers
