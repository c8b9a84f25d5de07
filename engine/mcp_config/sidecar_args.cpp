#include "engine/mcp_config/sidecar_args.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::mcp_config {

std::vector<std::string> build_mcp_sidecar_args(const SidecarLaunch& launch) {
  std::vector<std::string> args;
  args.reserve(9);
  args.push_back(fmt::format("--port={}", launch.port));
  args.push_back(fmt::format("--project-path={}", core::to_utf8_lossy(launch.project_path.native())));
  args.push_back(fmt::format("--session-id={}", launch.session_id));
  if (launch.assistant_id) args.push_back(fmt::format("--assistant-id={}", *launch.assistant_id));
  if (launch.triggering_user_id)
    args.push_back(fmt::format("--triggering-user-id={}", *launch.triggering_user_id));
  if (launch.triggering_user_name) {
    args.push_back(fmt::format("--triggering-user-name={}", *launch.triggering_user_name));
  }
  if (launch.bootstrap) args.push_back(fmt::format("--mcp-bootstrap={}", *launch.bootstrap));
  if (launch.enable_session_title_tool) args.emplace_back("--enable-session-title-tool");
  if (launch.enable_computer_use) args.emplace_back("--enable-computer-use");
  return args;
}

}  // namespace tavrin::engine::mcp_config
