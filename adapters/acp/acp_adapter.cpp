#include "adapters/acp/acp_adapter.hpp"

#include "adapters/version_probe.hpp"

namespace tavrin::adapters::acp {

Result<AgentDetection, AdapterError> AcpAdapter::detect() {
  const std::string& program = config_.cli_path.empty() ? config_.cli_binary : config_.cli_path;
  auto version = probe_version(program);
  if (!version) return unexpected(std::move(version.error()));
  return AgentDetection{program, std::move(*version)};
}

}  // namespace tavrin::adapters::acp
