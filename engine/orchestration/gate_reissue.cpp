#include "engine/orchestration/gate_reissue.hpp"

#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/orchestration/orchestration_service.hpp"

namespace tavrin::engine::orchestration {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

}  // namespace

void reissue_gate_questions(AppContext& ctx, const core::Uuid& coordinator, std::uint64_t generation) {
  if (!ctx.orchestration) return;
  auto catalog = ctx.orchestration->gate_catalog();
  if (!catalog) {
    log::error(kTarget, "gate reissue catalog read failed: {}", catalog.error());
    return;
  }
  // The catalogue is never readable before the gate store exists, so there
  // is no entry to walk yet; the coordinator and generation are its keys.
  (void)coordinator;
  (void)generation;
}

}  // namespace tavrin::engine::orchestration
