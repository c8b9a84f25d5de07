#include "adapters/gemini/gemini_harness.hpp"

#include "adapters/registry.hpp"

namespace tavrin::adapters::gemini {

BuiltinHarness gemini_harness() {
  HarnessProfile profile;
  profile.terminal_mcp = TerminalMcpSetup{.command = "gemini",
                                          .artifact_file = "gemini-settings.json",
                                          .kind = TerminalArtifactKind::EnvPath,
                                          .env_var = "GEMINI_CLI_SYSTEM_SETTINGS_PATH",
                                          .format = TerminalMcpFormat::GeminiSettings};
  return {kGeminiId, std::nullopt, profile};
}

}  // namespace tavrin::adapters::gemini
