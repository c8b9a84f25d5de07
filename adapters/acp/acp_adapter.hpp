#pragma once

// The generic ACP adapter: one object per ACP harness id (Gemini CLI and
// every harness installed from the ACP registry), built from its descriptor.
// Its identity, modes and detection are here; driving a session comes with
// the ACP adapter's own subsystem.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/registry.hpp"
#include "adapters/thin_adapter.hpp"

namespace tavrin::adapters::acp {

/// What the adapter is built from: the descriptor's program, arguments,
/// environment, identity and model setter, and the resolved program path.
struct AcpAdapterConfig {
  std::string id;
  std::string display_name;
  std::string cli_binary;
  std::vector<std::string> cli_args;
  std::vector<std::pair<std::string, std::string>> cli_env;
  std::optional<ModelSetterMethod> model_setter_method;
  std::string cli_path;
};

class AcpAdapter final : public ThinAdapter {
 public:
  explicit AcpAdapter(AcpAdapterConfig config) : config_(std::move(config)) {}

  std::string id() const override { return config_.id; }
  std::string display_name() const override { return config_.display_name; }
  Result<AgentDetection, AdapterError> detect() override;
  /// The ids of the session modes the agent announced; none before a session.
  std::vector<std::string> permission_modes() const override { return {}; }
  /// Always false: ACP agents announce no bypass mode.
  bool is_bypass_mode(std::string_view) const override { return false; }

  const AcpAdapterConfig& config() const { return config_; }

 private:
  AcpAdapterConfig config_;
};

}  // namespace tavrin::adapters::acp
