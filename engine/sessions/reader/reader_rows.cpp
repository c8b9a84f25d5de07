// The output reader's handling of rows and of the events around them: message
// rows with their post-write steps, tool calls (file activity, port hints,
// progress), usage and rate limits, turn starts, MCP server status and models.

#include <nlohmann/json.hpp>

#include "adapters/traits.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/dispatcher.hpp"
#include "engine/host/port_inventory_service.hpp"
#include "engine/prompts/own_tool_approval.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/file_activity.hpp"
#include "engine/sessions/reader/own_mcp_status_board.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_error_surfacing.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;
/// Tool output scanned for port hints, in bytes.
constexpr std::size_t kPortScanBytes = 65'536;

bool counts_as_activity(core::RowType type) {
  return type == core::RowType::Assistant || type == core::RowType::Thinking ||
         type == core::RowType::ToolUse || type == core::RowType::ToolResult;
}

constexpr std::string_view kOwnMcpUnavailable =
    "Tavrin's MCP server failed to start for this session, so the agent cannot run tools (permission prompts "
    "route through it). Stop this session and start a new one. If it keeps happening, check the Tavrin log "
    "for "
    "'exchange_bootstrap'.";

bool has_failed_own_server(const std::vector<adapters::McpServerStatus>& servers) {
  for (const auto& server : servers) {
    if (server.name == "tavrin" && server.status == "failed") return true;
  }
  return false;
}

}  // namespace

bool StdoutReader::is_root_turn_row(const core::SessionRow& row) const {
  if (!row.metadata) return true;
  if (row.metadata->contains("codex_child_thread_id")) return false;
  auto out_of_turn = row.metadata->find("codex_out_of_turn");
  return out_of_turn == row.metadata->end() || *out_of_turn->second != true;
}

void StdoutReader::apply_message(core::SessionRow row) {
  const bool root = is_root_turn_row(row);
  if (root && counts_as_activity(row.type)) mark_running_on_output();
  if (root && row.type == core::RowType::Assistant) turn_output_.store(true);
  auto written = write_and_publish_row(std::move(row));
  if (!written) return;
  const core::SessionRow& stored = written->row;

  if (stored.type == core::RowType::ToolUse) {
    const auto* use = std::get_if<core::ToolUseContent>(&stored.content);
    if (root && use && prompts::is_prompt_tool(use->tool_name)) open_tool_prompt(stored);
  } else if (stored.type == core::RowType::ToolResult) {
    take_port_hints(stored);
    close_tool_prompt(stored);
  }
  track_file_change(stored);
  if (root) enter_plan_mode_step(stored);
  background_tasks_->track(stored, root);
}

// ---- Tool calls ----

void StdoutReader::take_port_hints(const core::SessionRow& row) {
  const auto* result = std::get_if<core::ToolResultContent>(&row.content);
  if (!result || !result->output || !services_.port_hint_observer) return;
  const std::string_view output = *result->output;
  const std::string text = core::to_utf8_lossy(output.substr(0, std::min(output.size(), kPortScanBytes)));

  std::string label = "session";
  if (services_.work_item_cache) {
    std::shared_lock lock(services_.work_item_cache->mutex);
    auto it = services_.work_item_cache->items().find(services_.work_item_id);
    if (it != services_.work_item_cache->items().end() && !core::trim(it->second.name).empty())
      label = it->second.name;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    for (std::uint16_t port :
         engine::host::extract_port_hints(std::string_view(text).substr(start, end - start)))
      services_.port_hint_observer->observe_port_hint(port, label, services_.working_dir);
    start = end + 1;
  }
}

void StdoutReader::track_file_change(const core::SessionRow& row) {
  FileChangeSignal signal = classify_file_change(row, services_.working_dir);
  if (auto* started = std::get_if<EditStarted>(&signal)) {
    if (!is_root_turn_row(row)) return;
    pending_file_edits_.with(
        [&](auto& edits) { edits.insert_or_assign(started->tool_use_id, started->path); });
    publish_file_activity(started->path, started->tool_use_id, FileActivityAction::Editing);
  } else if (auto* finished = std::get_if<EditFinished>(&signal)) {
    auto path = pending_file_edits_.with([&](auto& edits) -> std::optional<std::string> {
      auto it = edits.find(finished->tool_use_id);
      if (it == edits.end()) return std::nullopt;
      std::string path = std::move(it->second);
      edits.erase(it);
      return path;
    });
    if (path) publish_file_activity(*path, finished->tool_use_id, FileActivityAction::Done);
  }
}

void StdoutReader::publish_file_activity(const std::string& path, const std::string& tool_id,
                                         FileActivityAction action) {
  const std::string timestamp = core::format_rfc3339(core::now());
  if (services_.ide_event_publisher)
    publish_agent_file_activity(*services_.ide_event_publisher, services_.work_item_id, path, action, tool_id,
                                timestamp);
  if (services_.dispatcher)
    (void)services_.dispatcher->dispatch(
        AgentFileActivity{services_.work_item_id, path, action, tool_id, timestamp});
}

void StdoutReader::clear_file_activity() {
  const bool had_edits = pending_file_edits_.with([](auto& edits) {
    if (edits.empty()) return false;
    edits.clear();
    return true;
  });
  if (had_edits) publish_file_activity("", "", FileActivityAction::ClearAll);
}

void StdoutReader::handle_tool_progress(const adapters::AdapterEvent::ToolProgress& event) {
  if (!is_current_reader()) return;
  publish_session_event(
      SessionEventKind::ToolProgress,
      core::JsonValue(tool_progress_message(event.tool_use_id, event.tool_name, event.elapsed_time_seconds,
                                            core::format_rfc3339(core::now()))));
  mark_running_on_output();
}

// ---- Usage and rate limits ----

void StdoutReader::handle_usage(adapters::AdapterEvent::UsageUpdated event) {
  if (!is_current_reader()) return;
  const auto finite_or_null = [](double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json();
  };
  nlohmann::json message = {{"type", "context_usage_updated"},
                            {"normalized_usage", adapters::normalized_usage_value(event.usage)},
                            {"timestamp", core::format_rfc3339(core::now())}};
  if (event.cost)
    message["session_cost"] = {{"amount", finite_or_null(event.cost->amount)},
                               {"currency", event.cost->currency}};
  if (event.total_cost_usd) message["total_cost_usd"] = finite_or_null(*event.total_cost_usd);
  publish_session_event(SessionEventKind::ContextUsageUpdated, core::JsonValue(std::move(message)));
}

void StdoutReader::handle_rate_limits(adapters::AdapterEvent::RateLimitsUpdated event) {
  if (!services_.provider_usage || !services_.adapter) return;
  engine::agents::record_rate_limits(*services_.provider_usage, services_.adapter->id(),
                                     services_.harness_account_id, event.snapshot, event.observed_at_ms);
}

// ---- Turn start, MCP servers, models ----

void StdoutReader::handle_turn_started(const std::string& turn_id) {
  pending_native_plan_.set(std::nullopt);
  if (services_.processes) {
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      auto it = registry.processes.find(services_.work_item_id);
      if (it != registry.processes.end()) it->second.slots->current_turn_id.set(turn_id);
    });
  }
  mark_running_on_output();
}

void StdoutReader::handle_mcp_servers(std::vector<adapters::McpServerStatus> servers) {
  bool newly_failed = false;
  if (services_.processes) {
    services_.processes->with_registry([&](ProcessRegistry& registry) {
      auto it = registry.processes.find(services_.work_item_id);
      if (it == registry.processes.end()) return;
      const bool listed =
          std::any_of(servers.begin(), servers.end(), [](const auto& s) { return s.name == "tavrin"; });
      if (it->second.own_mcp_configured && !listed) servers.push_back({"tavrin", "unavailable"});
      auto previous = it->second.slots->mcp_status.exchange(servers);
      newly_failed = has_failed_own_server(servers) && (!previous || !has_failed_own_server(*previous));
    });
  }

  std::vector<std::string> not_connected;
  for (const auto& server : servers) {
    if (server.status != "connected")
      not_connected.push_back(core::rust_debug_string(server.name + "=" + server.status));
  }
  if (!not_connected.empty()) {
    std::string listed = "[";
    for (std::size_t i = 0; i < not_connected.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += not_connected[i];
    }
    listed += "]";
    log::warn(kTarget, "Session {}: {}/{} MCP servers not connected: {}", id_text_, not_connected.size(),
              servers.size(), listed);
  }

  nlohmann::json values = nlohmann::json::array();
  for (const auto& server : servers) values.push_back({{"name", server.name}, {"status", server.status}});
  if (services_.session_events) services_.session_events->mcp_status(services_.work_item_id, values);

  if (services_.own_mcp_status) {
    bool changed = false;
    for (const auto& server : servers)
      changed = services_.own_mcp_status->offer(server.name, id_text_, server.status) || changed;
    if (changed) services_.own_mcp_status->changed().notify_waiters();
  }

  if (newly_failed && !services_.superseded->load() && services_.dispatcher) {
    core::SessionRow row = core::SessionRow::make(
        core::RowType::Error,
        core::ErrorContent{std::string(kOwnMcpUnavailable), std::string("mcp_tavrin_unavailable"), false});
    surface_session_error(row, services_.session_writer.get(), *services_.dispatcher, services_.work_item_id);
  }
}

void StdoutReader::handle_models(std::vector<adapters::ModelOption> models) {
  if (models.empty()) return;
  if (services_.work_items) {
    if (auto item = services_.work_items->load(services_.work_item_id)) {
      if (const core::AgentBinding* agent = agent_binding(item->kind))
        agents::write_models_cache(agent->agent_id, models);
    }
  }
  nlohmann::json values = nlohmann::json::array();
  for (const auto& model : models) {
    values.push_back(
        {{"value", model.value},
         {"display_name", model.display_name},
         {"description", model.description ? nlohmann::json(*model.description) : nlohmann::json()}});
  }
  if (services_.session_events) services_.session_events->models(services_.work_item_id, values);
}

}  // namespace tavrin::engine::sessions::reader
