#include "cli/daemon/host_ops/cli_session_event_sink.hpp"

#include <nlohmann/json.hpp>

#include "cli/daemon/host_ops/log_fields.hpp"
#include "core/log.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kSessionTarget = "tavrin::daemon::cli_session_ops";
constexpr std::string_view kMcpTarget = "tavrin::daemon::cli_mcp_handler";

std::size_t count_of(const nlohmann::json& list) {
  return list.is_array() ? list.size() : 0;
}

}  // namespace

void CliSessionEventSink::models(const core::Uuid& session_id, const nlohmann::json& models) {
  log::info(kSessionTarget, "Agent models discovered work_item_id={} model_count={}", session_id.to_string(),
            count_of(models));
}

void CliSessionEventSink::session_cleared(const core::Uuid& session_id, std::uint64_t generation) {
  log::info(kSessionTarget, "Session cleared work_item_id={} context_generation={}", session_id.to_string(),
            generation);
}

void CliSessionEventSink::tray_attention() {
  log::debug(kSessionTarget, "Tray attention changed (no-op in daemon)");
}

void CliSessionEventSink::slash_commands(const core::Uuid& session_id, const nlohmann::json& commands,
                                         const std::string& /*working_directory*/) {
  log::info(kSessionTarget, "Slash commands discovered work_item_id={} command_count={}",
            session_id.to_string(), count_of(commands));
}

void CliSessionEventSink::mcp_status(const core::Uuid& session_id, const nlohmann::json& servers) {
  std::vector<std::string> unhealthy;
  if (servers.is_array()) {
    for (const auto& entry : servers) {
      if (!entry.is_object()) continue;
      auto status = entry.find("status");
      const bool has_status = status != entry.end() && status->is_string();
      if (has_status && status->get<std::string>() == "connected") continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) continue;
      unhealthy.push_back(name->get<std::string>() + "=" +
                          (has_status ? status->get<std::string>() : std::string("unknown")));
    }
  }
  if (!unhealthy.empty()) {
    log::warn(kSessionTarget, "MCP servers not connected work_item_id={} unhealthy={}",
              session_id.to_string(), list_field(unhealthy));
  } else {
    log::info(kSessionTarget, "MCP servers reported healthy work_item_id={} server_count={}",
              session_id.to_string(), count_of(servers));
  }
}

void CliMcpHandler::tray_attention_state_changed() {
  log::debug(kMcpTarget, "MCP tray attention state changed (no-op in daemon)");
}

void CliMcpHandler::notification(std::string title, std::string body, std::string identifier) {
  log::info(kMcpTarget,
            "MCP notification (daemon mode, no native notification) title={} body={} identifier={}", title,
            body, identifier);
}

}  // namespace tavrin::cli::daemon
