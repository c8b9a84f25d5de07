#include "adapters/codex/codex_adapter.hpp"

#include "adapters/version_probe.hpp"

namespace tavrin::adapters::codex {

Result<AgentDetection, AdapterError> CodexAdapter::detect() {
  auto version = probe_version(cli_path_);
  if (!version) return unexpected(std::move(version.error()));
  return AgentDetection{cli_path_, std::move(*version)};
}

std::vector<std::string> CodexAdapter::permission_modes() const {
  return {"default", "auto-review", "full-access"};
}

std::shared_ptr<AgentAdapter> make_codex_adapter(const std::string& cli_path) {
  return std::make_shared<CodexAdapter>(cli_path);
}

}  // namespace tavrin::adapters::codex
