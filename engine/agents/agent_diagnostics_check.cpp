#include "engine/agents/agent_diagnostics_check.hpp"

#include "engine/agents/agent_auth_probe.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/app_context.hpp"

namespace tavrin::engine::agents {

bool is_probe_failure_detail(std::string_view detail) {
  if (detail.starts_with("status probe ") && (detail.find("task failed") != std::string_view::npos ||
                                              detail.find("read failed") != std::string_view::npos ||
                                              detail.find("pipe remained open") != std::string_view::npos))
    return true;
  return detail.starts_with("status probe failed to") ||
         detail.starts_with("status probe failed while waiting") ||
         detail.find("timed out") != std::string_view::npos ||
         detail.find("ACP auth probe failed") != std::string_view::npos;
}

Result<AgentDiagnosticsCheck, std::string> check_agent_for_diagnostics(AppContext* ctx,
                                                                       std::string_view agent_id,
                                                                       const LoginCommandLookup& login) {
  if (!ctx) return unexpected(std::string("AppContext is required for agent diagnostics"));
  auto detection = detect_agent(*ctx, agent_id, DetectionMode::VersionProbe, /*strict=*/true);
  if (!detection) return unexpected(std::move(detection.error()));
  AgentDiagnosticsCheck check;
  if (!detection->cli_found) return check;

  auto probe = probe_agent_auth(*ctx, agent_id, std::nullopt, /*refresh=*/false);
  if (!probe) return unexpected(std::move(probe.error()));
  switch (probe->auth_status) {
    case engine::agents::AuthStatus::Authenticated:
    case engine::agents::AuthStatus::NotApplicable:
      check.auth = AuthReadiness::Ready;
      break;
    case engine::agents::AuthStatus::LoggedOut:
      check.auth = AuthReadiness::NeedsLogin;
      break;
    case engine::agents::AuthStatus::Unknown:
      check.auth = AuthReadiness::Unknown;
      if (probe->detail && is_probe_failure_detail(*probe->detail)) {
        check.auth_detail = probe->detail;
        check.probe_failed = true;
      }
      break;
  }
  if (auto harness = ctx->harness_registry->get(agent_id); harness && login) {
    if (auto command = login(*harness)) check.login_command = login_command_line(*harness, *command);
  }
  check.version = detection->cli_version;
  check.installed = true;
  return check;
}

}  // namespace tavrin::engine::agents
