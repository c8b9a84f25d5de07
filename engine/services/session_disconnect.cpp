#include "engine/services/session_disconnect.hpp"

#include <csignal>

#include "adapters/managed_process.hpp"
#include "engine/app_context.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/services/process_manager.hpp"
#include "engine/services/session_claim.hpp"

namespace tavrin::engine::services {

Result<void, SessionServiceError> disconnect_session(AppContext& ctx, const McpRegistries& registries,
                                                     const core::Uuid& session_id,
                                                     DisconnectTimings timings) {
  std::optional<SessionStartClaim> claim;
  if (held_session_claim() != session_id) {
    auto claimed = claim_session_start(ctx, session_id);
    if (!claimed) return unexpected(std::move(claimed.error()));
    claim.emplace(std::move(*claimed));
  }
  std::optional<ManagedProcess> entry = ctx.process_manager->get(session_id);
  if (entry) {
    core::Child& child = entry->state->process->child();
    if (auto sent = child.signal_group(SIGTERM);
        !sent && sent.error().kind == core::ProcessError::Kind::NoOwnGroup)
      (void)child.signal(SIGTERM);
    auto exited = child.wait_for(timings.term_wait);
    if (!exited || !*exited) {
      (void)child.kill();
      (void)child.wait_for(timings.kill_wait);
    }
    ctx.process_manager->with_registry(
        [&](ProcessRegistry& registry) { (void)registry.retire(session_id, entry->generation); });
  }
  mcp_config::delete_mcp_spawn_config(
      mcp_config::mcp_spawn_config_path(ctx.storage_paths().root, session_id.to_string()));
  revoke_mcp_registrations(registries, session_id);
  if (ctx.computer_use_gate)
    (void)ctx.computer_use_gate->end_session_grants(session_id, computer_use::GrantEndReason::SessionEnded);
  return {};
}

}  // namespace tavrin::engine::services
