#pragma once

// When the control plane revokes this machine as a host: sign the user out,
// shut down in order and start again without the revoked identity.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "desktop/window_shell.hpp"

namespace tavrin::desktop {

/// The steps the revocation runs, provided by the start-up.
struct HostRevocationSteps {
  /// Ends the signed-in user's session; a failure's text is logged.
  std::function<Result<void, std::string>(AuthState&, AppState&)> tear_down_user_session;
  /// The desktop shutdown sequence, bounded by its own limit.
  std::function<void()> graceful_shutdown;
  /// The pause between the sign-out and the shutdown.
  std::chrono::milliseconds pause{300};
};

/// Signs out (skipped when the states are not registered; a failure is
/// logged as "Failed to clear user session on revoke: {}"), waits the pause,
/// logs "Host revoked -- running graceful shutdown and restarting process",
/// runs the shutdown and asks the shell to restart. Nothing stops the restart.
void revoke_host_and_restart(WindowShell& shell, const HostRevocationSteps& steps);

/// Until the client relay link lands, the sign-out step of this build:
/// it fails as not available.
Result<void, std::string> tear_down_user_session_unavailable(AuthState&, AppState&);

}  // namespace tavrin::desktop
