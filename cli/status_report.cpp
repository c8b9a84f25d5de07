#include "cli/status_report.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/commands/runtime_client.hpp"

namespace tavrin::cli {

nlohmann::json status_info(const commands::StatusProbes& probes) {
  auto agents = nlohmann::json::array();
  for (const auto& agent : probes.agents) {
    nlohmann::json item = {{"detected", agent.detected}, {"name", agent.name}};
    if (agent.version) item["version"] = *agent.version;
    agents.push_back(std::move(item));
  }
  nlohmann::json schedules = nullptr;
  if (probes.schedules) {
    schedules = {{"enabled", probes.schedules->enabled}, {"total", probes.schedules->total}};
    if (probes.schedules->next_fire_at)
      schedules["next_fire_at"] = core::format_rfc3339_z(*probes.schedules->next_fire_at);
  }
  return {
      {"agents", std::move(agents)},
      {"analytics_path", probes.analytics_path ? nlohmann::json(*probes.analytics_path) : nlohmann::json()},
      {"api_key_configured", probes.api_key_configured},
      {"daemon",
       {{"port", probes.engine_port ? nlohmann::json(*probes.engine_port) : nlohmann::json()},
        {"running", probes.engine_port.has_value()}}},
      {"mcp_helper_path",
       probes.mcp_helper_path ? nlohmann::json(*probes.mcp_helper_path) : nlohmann::json()},
      {"schedules", std::move(schedules)},
      {"sessions", {{"by_status", probes.sessions.by_status}, {"total", probes.sessions.total}}},
  };
}

std::string render_status_text(const commands::StatusProbes& probes) {
  auto line = [](std::string_view label, std::string_view value) {
    return fmt::format("  {:<13}{}\n", label, value);
  };
  std::string text = "Tavrin Status\n\n";
  text += line("Daemon:",
               probes.engine_port ? fmt::format("running (port {})", *probes.engine_port) : "not running");
  text += line("API key:", probes.api_key_configured ? "configured" : "not configured");
  std::string sessions = fmt::format("{} total", probes.sessions.total);
  if (!probes.sessions.by_status.empty()) {
    std::string counts;
    for (const auto& [status, count] : probes.sessions.by_status) {
      counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", count, status);
    }
    sessions += " (" + counts + ")";
  }
  text += line("Sessions:", sessions);
  for (const auto& agent : probes.agents) {
    text += line(agent.name + ":", agent.detected ? "v" + agent.version.value_or("") : "not detected");
  }
  text += line("MCP helper:", probes.mcp_helper_path.value_or("not found"));
  text += line("Analytics:", probes.analytics_path.value_or("not found"));
  if (!probes.schedules) {
    text += line("Schedules:", "not available in this build");
  } else {
    auto schedules = fmt::format("{} total, {} enabled", probes.schedules->total, probes.schedules->enabled);
    if (probes.schedules->next_fire_at) {
      schedules += ", next at " + core::format_rfc3339_z(*probes.schedules->next_fire_at);
    }
    text += line("Schedules:", schedules);
  }
  return text;
}

Result<commands::CommandOutput, commands::CliError> run_status(const CommandContext& context) {
  auto probes = commands::collect_status_probes(commands::storage_paths_for_root(context.root));
  return commands::CommandOutput{render_status_text(probes), core::JsonValue(status_info(probes))};
}

}  // namespace tavrin::cli
