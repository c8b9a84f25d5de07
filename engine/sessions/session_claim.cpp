#include "engine/sessions/session_claim.hpp"

#include "engine/app_context.hpp"

namespace tavrin::engine::sessions {

namespace {
thread_local std::optional<core::Uuid> held_claim;
}

SessionStartClaim::SessionStartClaim(SessionStartClaim&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), session_id_(other.session_id_) {}

SessionStartClaim::~SessionStartClaim() {
  if (ctx_) ctx_->release_starting_session(session_id_);
}

Result<SessionStartClaim, SessionServiceError> claim_session_start(AppContext& ctx,
                                                                   const core::Uuid& session_id) {
  if (!ctx.claim_starting_session(session_id))
    return unexpected(
        SessionServiceError::invalid_state("starting", "run_lifecycle", "Session is already starting"));
  return SessionStartClaim(&ctx, session_id);
}

std::optional<core::Uuid> held_session_claim() {
  return held_claim;
}

HeldSessionClaimScope::HeldSessionClaimScope(const core::Uuid& session_id) : previous_(held_claim) {
  held_claim = session_id;
}

HeldSessionClaimScope::~HeldSessionClaimScope() {
  held_claim = previous_;
}

}  // namespace tavrin::engine::sessions
