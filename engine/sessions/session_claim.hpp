#pragma once

// The session start claim: a session id is claimed while a lifecycle
// operation of that session (a launch, a stop for archive, an account move)
// is in flight, so two of them never overlap. A nested operation that runs
// for a caller already holding the claim finds it through `held_session_claim`
// and reuses it instead of failing as busy.

#include <optional>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

/// A held claim; released when dropped.
class SessionStartClaim {
 public:
  SessionStartClaim(SessionStartClaim&& other) noexcept;
  SessionStartClaim& operator=(SessionStartClaim&& other) = delete;
  SessionStartClaim(const SessionStartClaim&) = delete;
  ~SessionStartClaim();

  const core::Uuid& session_id() const { return session_id_; }

 private:
  friend Result<SessionStartClaim, SessionServiceError> claim_session_start(AppContext& ctx,
                                                                            const core::Uuid& session_id);
  SessionStartClaim(AppContext* ctx, core::Uuid session_id) : ctx_(ctx), session_id_(session_id) {}
  AppContext* ctx_;
  core::Uuid session_id_;
};

/// Claims the session; the invalid-state error (current "starting",
/// operation `run_lifecycle`) "Session is already starting" when it is claimed.
Result<SessionStartClaim, SessionServiceError> claim_session_start(AppContext& ctx,
                                                                   const core::Uuid& session_id);

/// The session whose claim the running operation already holds, if any.
std::optional<core::Uuid> held_session_claim();

/// Names the session as held for the calling thread while it lives (an
/// operation runs on one thread), restoring the earlier value afterwards.
class HeldSessionClaimScope {
 public:
  explicit HeldSessionClaimScope(const core::Uuid& session_id);
  HeldSessionClaimScope(const HeldSessionClaimScope&) = delete;
  HeldSessionClaimScope& operator=(const HeldSessionClaimScope&) = delete;
  ~HeldSessionClaimScope();

 private:
  std::optional<core::Uuid> previous_;
};

}  // namespace tavrin::engine::sessions
