#include "engine/orchestration/orchestration_context.hpp"

namespace tavrin::engine::orchestration {

std::shared_ptr<OrchestrationContext> build_orchestration_context(const AppContext&,
                                                                  const core::WorkItemFull&) {
  return std::make_shared<OrchestrationContext>();
}

}  // namespace tavrin::engine::orchestration
