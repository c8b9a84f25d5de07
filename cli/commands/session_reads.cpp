#include "cli/commands/session_reads.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

template <class T>
Result<Keyed<T>, core::ReadError> read_keyed(const core::Node& node) {
  Keyed<T> keyed;
  keyed.present = true;
  if (node.is_null()) return keyed;
  auto value = core::read_node<T>(node);
  if (!value) return unexpected(std::move(value.error()));
  keyed.value = std::move(*value);
  return keyed;
}

template <class T>
core::Node write_keyed(const Keyed<T>& keyed) {
  return keyed.value ? core::to_node(*keyed.value) : core::Node::null();
}

// The record forms of the list reply, for the strict reader.
struct RowRecord : RuntimeSessionRow {
  static constexpr std::string_view record_name = "RuntimeSessionRow";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("name", self.name);
    f.field("status", self.status);
    f.field("agent_id", self.agent_id);
    f.custom_defaulted("working_directory", self.working_directory, read_keyed<std::string>,
                       write_keyed<std::string>);
    f.field("created_at", self.created_at);
    f.custom_defaulted("started_at", self.started_at, read_keyed<core::SystemTime>,
                       write_keyed<core::SystemTime>);
    f.custom_defaulted("completed_at", self.completed_at, read_keyed<core::SystemTime>,
                       write_keyed<core::SystemTime>);
    f.field("archived", self.archived);
    f.field("kind", self.kind);
    f.field("workflow_name", self.workflow_name);
  }
};

struct ListRecord {
  std::vector<RowRecord> sessions;
  std::uint64_t total = 0;
  static constexpr std::string_view record_name = "RuntimeListData";
  static void fields(auto& f, auto& self) {
    f.field("sessions", self.sessions);
    f.field("total", self.total);
  }
};

constexpr auto kResolutionLimit = std::chrono::seconds(30);

}  // namespace

Result<nlohmann::json, RuntimeError> read_session_status(const RuntimeClient& client,
                                                         std::chrono::nanoseconds limit,
                                                         const core::Uuid& session_id,
                                                         const std::optional<std::string>& host_id) {
  nlohmann::json body = {{"session_id", session_id.to_string()}};
  if (host_id) body["host_id"] = *host_id;
  auto reply = TAVRIN_TRY_VALUE(client.post(limit, "/assistant/sessions/status", body));
  if (reply.is_object()) {
    auto it = reply.find("data");
    if (it != reply.end()) return std::move(*it);
  }
  return unexpected(RuntimeError::invalid_response("runtime success response does not contain data"));
}

Result<std::pair<std::vector<RuntimeSessionRow>, std::uint64_t>, core::ReadError> decode_session_list(
    const nlohmann::json& data) {
  auto list = core::read_node<ListRecord>(core::node_from_json(data));
  if (!list) return unexpected(std::move(list.error()));
  std::vector<RuntimeSessionRow> rows;
  rows.reserve(list->sessions.size());
  for (auto& row : list->sessions) rows.push_back(std::move(static_cast<RuntimeSessionRow&>(row)));
  return std::pair{std::move(rows), list->total};
}

Result<std::vector<RuntimeSessionRow>, RuntimeError> list_sessions(const RuntimeClient& client,
                                                                   std::chrono::nanoseconds limit) {
  nlohmann::json body = {{"limit", 4294967295ULL}, {"status", "all"}};
  auto reply = TAVRIN_TRY_VALUE(client.post(limit, "/assistant/sessions/list", body));
  auto data = reply.is_object() ? reply.find("data") : reply.end();
  if (!reply.is_object() || data == reply.end()) {
    return unexpected(RuntimeError::invalid_response("session list envelope is incomplete"));
  }
  auto decoded = decode_session_list(*data);
  if (!decoded) {
    return unexpected(RuntimeError::invalid_response(
        fmt::format("session list envelope is incomplete ({}); update the running Tavrin runtime",
                    client.redact_text(decoded.error().display()))));
  }
  auto& [rows, total] = *decoded;
  if (rows.size() != total) {
    return unexpected(RuntimeError::invalid_response(fmt::format(
        "session list was truncated or inconsistent (reported {}, returned {}); update the running "
        "Tavrin runtime",
        total, rows.size())));
  }
  return std::move(rows);
}

nlohmann::json encode_events_request(const SessionEventsRequest& request) {
  nlohmann::json body = {{"work_item_id", request.work_item_id.to_string()}};
  if (request.before_offset) body["before_offset"] = *request.before_offset;
  if (request.limit) body["limit"] = *request.limit;
  if (request.host_id) body["host_id"] = *request.host_id;
  if (request.caller) {
    nlohmann::json caller = {{"session_id", request.caller->session_id.to_string()}};
    if (request.caller->assistant_id) caller["assistant_id"] = *request.caller->assistant_id;
    body["caller"] = std::move(caller);
  }
  return body;
}

Result<core::Uuid, CliError> resolve_session_reference(std::string_view reference,
                                                       const std::optional<std::string>& host_id,
                                                       std::optional<Instant> deadline,
                                                       const RuntimeClient& client,
                                                       const WaitProgress::Snapshot& details) {
  if (host_id) return parse_uuid_arg("remote session ID", reference);
  auto limit = TAVRIN_TRY_VALUE(limit_before(deadline, kResolutionLimit, details));
  return resolve_session_prefix(reference, limit, client, details);
}

Result<core::Uuid, CliError> resolve_session_prefix(std::string_view reference,
                                                    std::chrono::nanoseconds limit,
                                                    const RuntimeClient& client,
                                                    const WaitProgress::Snapshot& details) {
  auto trimmed = core::trim(reference);
  if (trimmed.empty()) return unexpected(CliError::usage("session ID prefix cannot be empty"));
  if (auto id = core::Uuid::parse(trimmed)) {
    if (id->is_nil()) return unexpected(CliError::usage("session ID must not be nil"));
    return *id;
  }
  std::string prefix(trimmed);
  for (auto& c : prefix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  auto rows = list_sessions(client, limit);
  if (!rows) {
    if (rows.error().kind == RuntimeError::Kind::Timeout) {
      return unexpected(cli_timeout_error("CLI deadline expired during session ID resolution", details));
    }
    return unexpected(CliError::from_runtime_error(rows.error()));
  }
  std::vector<core::Uuid> matches;
  for (const auto& row : *rows) {
    if (row.session_id.size() < prefix.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < prefix.size() && match; ++i) {
      char c = row.session_id[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == prefix[i];
    }
    if (!match) continue;
    matches.push_back(TAVRIN_TRY_VALUE(parse_uuid_arg("returned session ID", row.session_id)));
  }
  if (matches.empty()) {
    return unexpected(CliError{"not_found", fmt::format("No session found matching '{}'.", trimmed),
                               std::nullopt, exit_class::kNotFound});
  }
  if (matches.size() > 1) {
    return unexpected(CliError::usage(fmt::format(
        "Ambiguous ID prefix '{}': {} sessions match. Use a longer prefix.", trimmed, matches.size())));
  }
  return matches.front();
}

}  // namespace tavrin::cli::commands
