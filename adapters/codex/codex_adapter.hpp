#pragma once

// The Codex adapter, as far as the harness catalogue needs it: its identity,
// permission modes and detection. Driving a session comes with the Codex
// adapter's own subsystem.

#include <memory>
#include <string>

#include "adapters/thin_adapter.hpp"

namespace tavrin::adapters::codex {

class CodexAdapter final : public ThinAdapter {
 public:
  explicit CodexAdapter(std::string cli_path) : cli_path_(std::move(cli_path)) {}

  std::string id() const override { return "codex"; }
  std::string display_name() const override { return "Codex"; }
  Result<AgentDetection, AdapterError> detect() override;
  std::vector<std::string> permission_modes() const override;
  /// True only for "full-access", compared exactly.
  bool is_bypass_mode(std::string_view mode) const override { return mode == "full-access"; }

  const std::string& cli_path() const { return cli_path_; }

 private:
  std::string cli_path_;
};

/// The `codex` entry of the built-in constructors.
std::shared_ptr<AgentAdapter> make_codex_adapter(const std::string& cli_path);

}  // namespace tavrin::adapters::codex
