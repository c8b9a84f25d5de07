#include "engine/dispatchers/composite_sink.hpp"

namespace tavrin::engine::dispatchers {

Result<void, EmitError> CompositeSink::emit(EngineEvent event) {
  return emit_with_generation(std::move(event), std::nullopt);
}

Result<void, EmitError> CompositeSink::emit_with_generation(EngineEvent event,
                                                            std::optional<std::uint64_t> generation) {
  for (const auto& sink : sinks_) {
    if (auto delivered = sink->emit_with_generation(event, generation); !delivered) return delivered;
  }
  return {};
}

bool CompositeSink::accepts(const EngineEvent& event) const {
  for (const auto& sink : sinks_)
    if (sink->accepts(event)) return true;
  return false;
}

}  // namespace tavrin::engine::dispatchers
