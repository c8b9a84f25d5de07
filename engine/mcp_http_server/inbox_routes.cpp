// POST /assistant/sessions/inbox/check and /inbox/ack: the owner's inbox of
// delegation and orchestration records. Both authenticate and select the
// inbox the same way: a bearer token is required, the body must be a JSON
// object, a session capability always works on its own inbox, and the
// operator names exactly one owner (a live regular session, or an
// operator-owned run). The records themselves live in the delegation inbox
// service, which this build does not have yet.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mcp_http_server/session_routes.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

struct LoopbackCheckInboxRequest {
  std::optional<core::Uuid> on_behalf_of_work_item_id;
  std::optional<core::Uuid> run_id;
  std::optional<engine::sessions::CallerIdentity> caller;
  std::optional<std::int64_t> limit;
  std::vector<std::string> kinds;
  std::vector<core::Uuid> ack_record_ids;
  std::optional<std::int64_t> wait_ms;
  static constexpr std::string_view record_name = "LoopbackCheckInboxRequest";
  static void fields(auto& f, auto& self) {
    f.field("on_behalf_of_work_item_id", self.on_behalf_of_work_item_id);
    f.field("run_id", self.run_id);
    f.field("caller", self.caller);
    f.field("limit", self.limit);
    f.defaulted("kinds", self.kinds);
    f.defaulted("ack_record_ids", self.ack_record_ids);
    f.field("wait_ms", self.wait_ms);
  }
};

struct LoopbackAckInboxRequest {
  std::optional<core::Uuid> on_behalf_of_work_item_id;
  std::optional<core::Uuid> run_id;
  std::vector<core::Uuid> record_ids;
  std::optional<engine::sessions::CallerIdentity> caller;
  static constexpr std::string_view record_name = "LoopbackAckInboxRequest";
  static void fields(auto& f, auto& self) {
    f.field("on_behalf_of_work_item_id", self.on_behalf_of_work_item_id);
    f.field("run_id", self.run_id);
    f.defaulted("record_ids", self.record_ids);
    f.field("caller", self.caller);
  }
};

bool body_has_inbox_selector(const nlohmann::json& object) {
  return object.contains("on_behalf_of_work_item_id") || object.contains("run_id");
}

// The shared authentication and owner selection; the reply of a refusal,
// else the inbox that was selected.
template <class Record>
Result<Record, Reply> select_inbox(ServerContext& server, const FamilyRequest& request) {
  if (!request.token) return unexpected(auth_error_response(McpAuthError::unauthorized()));
  auto value = core::parse_json_value(request.body);
  if (!value) return unexpected(respond_error(400, "invalid_request", value.error().display()));
  if (!value->is_object()) {
    return unexpected(respond_error(400, "invalid_request", "request body must be a JSON object"));
  }
  const bool capability =
      request.principal && std::holds_alternative<engine::sessions::CapabilityPrincipal>(*request.principal);
  if (capability && body_has_inbox_selector(*value)) {
    return unexpected(auth_error_response(
        McpAuthError::invalid_request("session capabilities cannot select another inbox")));
  }
  auto record = core::read_json_value<Record>(*value);
  if (!record) return unexpected(respond_error(400, "invalid_request", record.error().display()));
  auto caller = check_caller_matches_capability(request.principal, record->caller);
  if (!caller) return unexpected(auth_error_response(caller.error()));
  if (*caller) return std::move(*record);

  if (record->on_behalf_of_work_item_id.has_value() == record->run_id.has_value()) {
    return unexpected(respond_error(400, "invalid_request",
                                    "exactly one of on_behalf_of_work_item_id or run_id is required"));
  }
  if (record->on_behalf_of_work_item_id) {
    auto owner =
        server.session_control->resolve_on_behalf_of_owner(*record->on_behalf_of_work_item_id, false);
    if (!owner) return unexpected(respond_session_control_error(owner.error(), true));
    return std::move(*record);
  }
  if (record->run_id->is_nil())
    return unexpected(respond_error(400, "invalid_request", "run_id must not be nil"));
  // An operator-owned run is found in the orchestration catalog.
  return unexpected(respond_orchestration_not_available());
}

}  // namespace

Reply inbox_check_route(ServerContext& server, const FamilyRequest& request) {
  auto selected = select_inbox<LoopbackCheckInboxRequest>(server, request);
  if (!selected) return std::move(selected.error());
  return not_available_response("the delegation inbox");
}

Reply inbox_ack_route(ServerContext& server, const FamilyRequest& request) {
  auto selected = select_inbox<LoopbackAckInboxRequest>(server, request);
  if (!selected) return std::move(selected.error());
  return not_available_response("the delegation inbox");
}

}  // namespace tavrin::engine::mcp_http_server
