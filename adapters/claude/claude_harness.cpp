#include "adapters/claude/claude_harness.hpp"

#include "adapters/claude/claude_adapter.hpp"
#include "adapters/registry.hpp"

namespace tavrin::adapters::claude {

BuiltinHarness claude_harness() {
  HarnessProfile profile;
  profile.session_log_dir = "claude/sessions";
  profile.account_config_env = "CLAUDE_CONFIG_DIR";
  profile.model_set_at_spawn = true;
  profile.terminal_resume_command = "claude --resume";
  profile.terminal_mcp = TerminalMcpSetup{.command = "claude",
                                          .artifact_file = "claude-code.json",
                                          .kind = TerminalArtifactKind::ConfigFile,
                                          .format = TerminalMcpFormat::McpServersJson,
                                          .takes_hook_settings = true};
  return {kClaudeCodeId, AdapterFactory{kClaudeCodeId, &make_claude_adapter, AdapterFamily::Claude}, profile};
}

}  // namespace tavrin::adapters::claude
