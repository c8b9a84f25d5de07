#include "desktop/host_revocation.hpp"

#include <thread>

#include "core/log.hpp"

namespace tavrin::desktop {

namespace {
constexpr std::string_view kTarget = "tavrin";
}

void revoke_host_and_restart(WindowShell& shell, const HostRevocationSteps& steps) {
  auto auth = shell.auth_state();
  auto app = shell.app_state();
  if (auth && app && steps.tear_down_user_session) {
    if (auto cleared = steps.tear_down_user_session(*auth, *app); !cleared) {
      log::warn(kTarget, "Failed to clear user session on revoke: {}", cleared.error());
    }
  }
  std::this_thread::sleep_for(steps.pause);
  log::warn(kTarget, "Host revoked -- running graceful shutdown and restarting process");
  if (steps.graceful_shutdown) steps.graceful_shutdown();
  shell.restart();
}

Result<void, std::string> tear_down_user_session_unavailable(AuthState&, AppState&) {
  return unexpected(std::string("the client relay link is not available in this build"));
}

}  // namespace tavrin::desktop
