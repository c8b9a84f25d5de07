#include "adapters/claude/claude_adapter.hpp"

#include <cstdlib>

#include "adapters/version_probe.hpp"

namespace tavrin::adapters::claude {

namespace {

std::optional<std::filesystem::path> claude_config_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return std::filesystem::path(dir);
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* home = std::getenv(name)) return std::filesystem::path(home) / ".claude";
  }
  return std::nullopt;
}

}  // namespace

ClaudeAdapter::ClaudeAdapter(std::string cli_path)
    : cli_path_(std::move(cli_path)), config_dir_(claude_config_dir()) {}

Result<AgentDetection, AdapterError> ClaudeAdapter::detect() {
  auto version = probe_version(cli_path_);
  if (!version) return unexpected(std::move(version.error()));
  return AgentDetection{cli_path_, std::move(*version)};
}

std::vector<std::string> ClaudeAdapter::permission_modes() const {
  return {"plan", "default", "acceptEdits", "auto", "bypassPermissions"};
}

bool ClaudeAdapter::is_bypass_mode(std::string_view mode) const {
  return mode == "bypassPermissions" || mode == "dontAsk";
}

std::shared_ptr<AgentAdapter> make_claude_adapter(const std::string& cli_path) {
  return std::make_shared<ClaudeAdapter>(cli_path);
}

}  // namespace tavrin::adapters::claude
