#include "cli/commands/session_list.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "cli/commands/output_format.hpp"
#include "cli/connect.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::array<std::string_view, 8> kStatuses = {"running", "stopped", "completed", "failed",
                                                       "ready",   "waiting", "paused",    "interrupted"};
constexpr std::array<std::string_view, 4> kKinds = {"interactive", "spec_interview", "automated",
                                                    "assistant"};
constexpr std::string_view kUpdate = "; update the running Tavrin runtime";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

RuntimeError lacks(std::string_view what) {
  return RuntimeError::invalid_response(fmt::format("session list lacks {}{}", what, kUpdate));
}

// Characters, not bytes, decide the padding of a cell.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string cell(std::string_view text, std::size_t width) {
  std::string out(text);
  auto count = char_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string shorten(std::string_view text, std::size_t keep_whole_below, std::size_t cut_to) {
  if (text.size() < keep_whole_below) return std::string(text);
  return std::string(core::truncate_utf8(text, cut_to)) + "...";
}

std::string minutes_utc(core::SystemTime t) {
  auto text = core::format_rfc3339_z(t);  // YYYY-MM-DDTHH:MM:SS...
  text = text.substr(0, 16);
  text[10] = ' ';
  return text;
}

// The same members in declared order (ordered_json) or in key order (json).
template <class Json>
Json row_json(const SessionListRow& row) {
  Json out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["status"] = row.status;
  out["agent"] = row.agent;
  out["working_directory"] = row.working_directory ? Json(*row.working_directory) : Json();
  out["created_at"] = core::format_rfc3339_z(row.created_at);
  if (row.started_at) out["started_at"] = core::format_rfc3339_z(*row.started_at);
  if (row.completed_at) out["completed_at"] = core::format_rfc3339_z(*row.completed_at);
  out["kind"] = row.kind;
  return out;
}

template <class Json>
Json output_json(const SessionListOutput& output) {
  Json out;
  auto sessions = Json::array();
  for (const auto& row : output.sessions) sessions.push_back(row_json<Json>(row));
  out["sessions"] = std::move(sessions);
  out["total"] = output.total;
  return out;
}

}  // namespace

RuntimeError automated_workflow_name_error() {
  return RuntimeError::invalid_response(fmt::format("automated session lacks workflow_name{}", kUpdate));
}

Result<std::optional<std::string>, std::string> parse_status_filter(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  if (!one_of(kStatuses, *value)) {
    return unexpected(
        fmt::format("Unknown status '{}'. Valid values: running, stopped, completed, failed, ready, waiting, "
                    "paused, interrupted.",
                    *value));
  }
  return value;
}

Result<SessionListOutput, RuntimeError> select_session_rows(const std::vector<RuntimeSessionRow>& rows,
                                                            const std::optional<std::string>& status_filter,
                                                            const RuntimeClient& client) {
  std::vector<SessionListRow> kept;
  for (const auto& row : rows) {
    auto id = core::Uuid::parse(row.session_id);
    if (!id) {
      return unexpected(RuntimeError::invalid_response(
          fmt::format("session list contains invalid session_id ({})", id.error().message)));
    }
    if (!one_of(kStatuses, row.status)) {
      return unexpected(RuntimeError::invalid_response(
          fmt::format("session list contains unknown status '{}'", client.redact_text(row.status))));
    }
    if (!row.archived) return unexpected(lacks("archived state"));
    if (!row.kind) return unexpected(lacks("kind"));
    if (!row.created_at) return unexpected(lacks("created_at"));
    if (!row.working_directory.present) return unexpected(lacks("working_directory"));
    if (!row.started_at.present) return unexpected(lacks("started_at"));
    if (!row.completed_at.present) return unexpected(lacks("completed_at"));
    if (!one_of(kKinds, *row.kind)) {
      return unexpected(RuntimeError::invalid_response(
          fmt::format("session list contains unknown kind '{}'", client.redact_text(*row.kind))));
    }
    const bool automated = *row.kind == "automated";
    if (automated && !row.workflow_name) return unexpected(automated_workflow_name_error());
    if (!automated && !row.agent_id) {
      return unexpected(
          RuntimeError::invalid_response(fmt::format("{} session lacks agent_id{}", *row.kind, kUpdate)));
    }

    // Every row is checked before any is dropped.
    if (*row.archived) continue;
    if (status_filter && row.status != *status_filter) continue;
    SessionListRow out;
    out.id = id->to_string();
    out.name = row.name;
    out.status = row.status;
    out.agent = automated ? *row.workflow_name : *row.agent_id;
    if (row.working_directory.value && !row.working_directory.value->empty()) {
      out.working_directory = row.working_directory.value;
    }
    out.created_at = *row.created_at;
    out.started_at = row.started_at.value;
    out.completed_at = row.completed_at.value;
    out.kind = *row.kind;
    kept.push_back(std::move(out));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SessionListRow& a, const SessionListRow& b) {
    return a.created_at > b.created_at;
  });
  SessionListOutput output;
  output.total = kept.size();
  output.sessions = std::move(kept);
  return output;
}

std::string render_session_list_text(const SessionListOutput& output) {
  if (output.sessions.empty()) return "No sessions found.\n";
  std::string text = "\n";
  text += fmt::format("  {}  {}  {}  {}  {}  CREATED\n", cell("ID", 10), cell("NAME", 24), cell("STATUS", 12),
                      cell("KIND", 14), cell("AGENT", 16));
  text += fmt::format("  {}  {}  {}  {}  {}  {}\n", std::string(10, '-'), std::string(24, '-'),
                      std::string(12, '-'), std::string(14, '-'), std::string(16, '-'), std::string(19, '-'));
  for (const auto& row : output.sessions) {
    text += fmt::format("  {}  {}  {}  {}  {}  {}\n", cell(row.id.substr(0, 8), 10),
                        cell(shorten(row.name, 25, 21), 24), cell(row.status, 12), cell(row.kind, 14),
                        cell(shorten(row.agent, 17, 13), 16), minutes_utc(row.created_at));
  }
  text += fmt::format("\n  {} session(s) total\n\n", output.total);
  return text;
}

std::string encode_session_list_json(const SessionListOutput& output) {
  return output_json<nlohmann::ordered_json>(output).dump(2, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace);
}

Result<CommandOutput, CliError> run_session_list(const SessionListArgs& args, CommandContext& context) {
  if (args.on) return unexpected(CliError::usage("session list is local-only and does not accept --on"));
  if (args.wait || args.timeout)
    return unexpected(CliError::usage("session list does not support --wait or --timeout"));
  auto format = parse_output_format(args.format);
  if (!format) return unexpected(CliError::usage(format.error()));
  auto filter = parse_status_filter(args.status);
  if (!filter) return unexpected(CliError::usage(filter.error()));

  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto rows = list_sessions(client, kReadRequestCap);
  if (!rows) return unexpected(CliError::from_runtime_error(rows.error()));
  auto output = select_session_rows(*rows, *filter, client);
  if (!output) return unexpected(CliError::from_runtime_error(output.error()));

  // Under `--json` only the value is printed.
  std::string text;
  if (!context.json) {
    text =
        *format == OutputFormat::Text ? render_session_list_text(*output) : encode_session_list_json(*output);
  }
  return CommandOutput{std::move(text), core::JsonValue(output_json<nlohmann::json>(*output))};
}

}  // namespace tavrin::cli::commands
