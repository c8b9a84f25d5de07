#include "engine/sessions/launch/gemini_launch_settings.hpp"

#include "core/log.hpp"
#include "engine/sessions/launch/gemini_settings_file.hpp"

namespace tavrin::engine::sessions::launch {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";
}

std::filesystem::path gemini_settings_path(const std::filesystem::path& data_root,
                                           std::string_view session_id) {
  return data_root / "mcp-spawn" / (std::string(session_id) + ".gemini-settings.json");
}

GeminiLaunchSettings prepare_gemini_launch_settings(
    std::string_view harness_id, const core::WorkItemFull& work_item,
    const std::optional<std::filesystem::path>& data_root,
    const std::vector<mcp_config::AssistantMcpServer>& servers,
    const std::filesystem::path& platform_settings) {
  GeminiLaunchSettings result;
  if (harness_id != "gemini") return result;

  if (!std::holds_alternative<core::AssistantKind>(work_item.kind)) {
    std::vector<mcp_config::AssistantMcpServer> remote;
    for (const auto& server : servers) {
      if (server.enabled && !std::holds_alternative<mcp_config::StdioTransport>(server.transport))
        remote.push_back(server);
    }
    if (remote.empty()) return result;
    if (!data_root) {
      std::string warning =
          "Tavrin could not read its storage root; remote Gemini MCP servers were skipped for this session.";
      log::warn(kTarget, "{}", warning);
      result.warnings.push_back(std::move(warning));
      return result;
    }
    const std::filesystem::path path = gemini_settings_path(*data_root, work_item.id.to_string());
    auto replaced = write_gemini_launch_settings(path, platform_settings, remote);
    if (!replaced) {
      std::string warning = "Tavrin could not write per-launch Gemini MCP settings (" + replaced.error() +
                            "); remote MCP servers were skipped for this session.";
      log::warn(kTarget, "{}", warning);
      result.warnings.push_back(std::move(warning));
      return result;
    }
    result.system_settings_path = path;
    for (const auto& name : *replaced)
      result.warnings.push_back(
          "Tavrin's per-launch Gemini settings shadow a system-level MCP server named " + name +
          " for this session only. Rename one of them to keep both.");
    return result;
  }

  std::vector<mcp_config::AssistantMcpServer> enabled;
  for (const auto& server : servers) {
    if (server.enabled) enabled.push_back(server);
  }
  if (auto written = write_gemini_mcp_servers(work_item.working_directory, enabled); !written) {
    std::string warning =
        "Failed to update Gemini MCP settings: " + written.error() +
        ". The assistant will spawn without Tavrin-managed MCP changes; stdio MCPs still ride the "
        "live ACP channel as defense-in-depth, but HTTP/SSE entries are unreachable until you fix "
        "workspace/.gemini/settings.json and re-save the assistant.";
    log::warn(kTarget, "{}", warning);
    result.warnings.push_back(std::move(warning));
  }
  return result;
}

}  // namespace tavrin::engine::sessions::launch
