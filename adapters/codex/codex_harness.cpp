#include "adapters/codex/codex_harness.hpp"

#include "adapters/codex/codex_adapter.hpp"
#include "adapters/registry.hpp"

namespace tavrin::adapters::codex {

BuiltinHarness codex_harness() {
  HarnessProfile profile;
  profile.session_log_dir = "codex/sessions";
  profile.account_config_env = "CODEX_HOME";
  profile.own_update_service = true;
  profile.terminal_resume_command = "codex resume";
  profile.terminal_mcp = TerminalMcpSetup{.command = "codex",
                                          .artifact_file = "codex.args",
                                          .kind = TerminalArtifactKind::CliOverrides,
                                          .format = TerminalMcpFormat::CodexOverrides};
  return {kCodexId, AdapterFactory{kCodexId, &make_codex_adapter, AdapterFamily::Codex}, profile};
}

}  // namespace tavrin::adapters::codex
