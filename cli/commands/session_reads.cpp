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

namespace {

// The common shape of a list reply, decoded straight from the JSON value. Any
// other shape, and any fault, goes to the strict reader, which words the error.
bool fast_text(const nlohmann::json& row, const char* key, std::string& out, bool required) {
  auto it = row.find(key);
  if (it == row.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool fast_optional_text(const nlohmann::json& row, const char* key, std::optional<std::string>& out) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

template <class T>
bool fast_keyed(const nlohmann::json& row, const char* key, Keyed<T>& out, auto read) {
  auto it = row.find(key);
  if (it == row.end()) return true;
  out.present = true;
  if (it->is_null()) return true;
  return read(*it, out.value);
}

bool fast_time(const nlohmann::json& value, std::optional<core::SystemTime>& out) {
  if (!value.is_string()) return false;
  auto time = core::parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return false;
  out = *time;
  return true;
}

bool fast_row(const nlohmann::json& row, RuntimeSessionRow& out) {
  if (!row.is_object()) return false;
  if (!fast_text(row, "session_id", out.session_id, true) || !fast_text(row, "name", out.name, true) ||
      !fast_text(row, "status", out.status, true) || !fast_optional_text(row, "agent_id", out.agent_id) ||
      !fast_optional_text(row, "kind", out.kind) ||
      !fast_optional_text(row, "workflow_name", out.workflow_name)) {
    return false;
  }
  auto text = [](const nlohmann::json& v, std::optional<std::string>& o) {
    if (!v.is_string()) return false;
    o = v.get_ref<const std::string&>();
    return true;
  };
  if (!fast_keyed(row, "working_directory", out.working_directory, text) ||
      !fast_keyed(row, "started_at", out.started_at, fast_time) ||
      !fast_keyed(row, "completed_at", out.completed_at, fast_time)) {
    return false;
  }
  if (auto it = row.find("created_at");
      it != row.end() && !it->is_null() && !fast_time(*it, out.created_at)) {
    return false;
  }
  if (auto it = row.find("archived"); it != row.end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    out.archived = it->get<bool>();
  }
  return true;
}

std::optional<std::pair<std::vector<RuntimeSessionRow>, std::uint64_t>> fast_list(
    const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  auto sessions = data.find("sessions");
  auto total = data.find("total");
  if (sessions == data.end() || !sessions->is_array() || total == data.end() ||
      !total->is_number_unsigned()) {
    return std::nullopt;
  }
  std::vector<RuntimeSessionRow> rows(sessions->size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!fast_row((*sessions)[i], rows[i])) return std::nullopt;
  }
  return std::pair{std::move(rows), total->get<std::uint64_t>()};
}

}  // namespace

Result<std::pair<std::vector<RuntimeSessionRow>, std::uint64_t>, core::ReadError> decode_session_list(
    const nlohmann::json& data) {
  if (auto fast = fast_list(data)) return std::move(*fast);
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
  const std::string prefix = core::ascii_lower(trimmed);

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
