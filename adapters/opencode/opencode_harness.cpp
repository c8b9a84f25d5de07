#include "adapters/opencode/opencode_harness.hpp"

namespace tavrin::adapters::opencode {

BuiltinHarness opencode_harness() {
  HarnessProfile profile;
  profile.terminal_mcp = TerminalMcpSetup{.command = "opencode",
                                          .artifact_file = "opencode.json",
                                          .kind = TerminalArtifactKind::EnvPath,
                                          .env_var = "OPENCODE_CONFIG",
                                          .format = TerminalMcpFormat::OpenCodeConfig};
  return {kOpenCodeId, std::nullopt, profile};
}

}  // namespace tavrin::adapters::opencode
