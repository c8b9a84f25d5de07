#pragma once

// The Claude Code adapter, as far as the harness catalogue needs it: its
// identity, permission modes, configuration folder and detection. Driving a
// session comes with the Claude Code adapter's own subsystem.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "adapters/thin_adapter.hpp"

namespace tavrin::adapters::claude {

class ClaudeAdapter final : public ThinAdapter {
 public:
  /// Over the resolved program; the configuration folder is `CLAUDE_CONFIG_DIR`
  /// when set, else `.claude` in the home folder (`HOME`, else `USERPROFILE`), else none.
  explicit ClaudeAdapter(std::string cli_path);

  std::string id() const override { return "claude-code"; }
  std::string display_name() const override { return "Claude Code"; }
  Result<AgentDetection, AdapterError> detect() override;
  std::vector<std::string> permission_modes() const override;
  /// True for "bypassPermissions" and "dontAsk".
  bool is_bypass_mode(std::string_view mode) const override;

  const std::string& cli_path() const { return cli_path_; }
  const std::optional<std::filesystem::path>& config_dir() const { return config_dir_; }

 private:
  std::string cli_path_;
  std::optional<std::filesystem::path> config_dir_;
};

/// The `claude-code` entry of the built-in constructors.
std::shared_ptr<AgentAdapter> make_claude_adapter(const std::string& cli_path);

}  // namespace tavrin::adapters::claude
