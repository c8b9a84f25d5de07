#pragma once

// The one place that turns the facts of a launch into `tavrin-mcp`'s command
// line. Each valued option is one argument "--name=value", never split and
// never quoted, so a value with blanks or "=" still travels whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::engine::mcp_config {

struct SidecarLaunch {
  std::uint16_t port = 0;
  std::filesystem::path project_path;
  std::string session_id;
  std::optional<std::string> assistant_id;
  std::optional<std::string> triggering_user_id;
  std::optional<std::string> triggering_user_name;
  std::optional<std::string> bootstrap;
  bool enable_session_title_tool = false;
  bool enable_computer_use = false;
};

/// The arguments in their fixed order: port, project path (invalid UTF-8
/// replaced), session id, then each optional value that is given, then the
/// two flags that are on. Cannot fail.
std::vector<std::string> build_mcp_sidecar_args(const SidecarLaunch& launch);

}  // namespace tavrin::engine::mcp_config
