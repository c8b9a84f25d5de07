#include "engine/delegation/delegation_target.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "engine/sessions/delegated_child_create.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::delegation {

namespace {

constexpr std::string_view kMalformedSpawn = "The delegated spawn request is malformed.";

std::optional<core::Uuid> parse_uuid(std::string_view text) {
  auto id = core::Uuid::parse(text);
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

Result<DelegationSpawnWire, std::string> parse_delegation_spawn_wire(const nlohmann::json& body) {
  auto wire = core::read_json_value<DelegationSpawnWire>(body);
  if (!wire) return unexpected(wire.error().display());
  return std::move(*wire);
}

Result<core::Uuid, std::string> parse_canonical_client_operation_id(std::string_view text) {
  auto id = parse_uuid(text);
  if (!id || id->is_nil() || id->to_string() != text)
    return unexpected(std::string("Invalid client_operation_id: canonical UUID string required"));
  return *id;
}

nlohmann::json delegation_refusal_body(std::string_view code, std::string_view message) {
  return nlohmann::json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

nlohmann::json run_delegated_spawn(sessions::SessionControlOps& ops, const nlohmann::json& body,
                                   std::string_view attempt_id, std::string_view target_host_id) {
  auto wire = parse_delegation_spawn_wire(body);
  if (!wire) return delegation_refusal_body("invalid_request", kMalformedSpawn);
  if (core::trim(wire->agent_id).empty() || wire->origin_host_id.empty() ||
      wire->target_host_id != target_host_id) {
    return delegation_refusal_body("invalid_request", kMalformedSpawn);
  }
  auto origin = parse_uuid(wire->origin_work_item_id);
  if (!origin) return delegation_refusal_body("invalid_request", "origin_work_item_id is invalid.");
  std::optional<core::Uuid> root;
  if (wire->origin_root_work_item_id) {
    root = parse_uuid(*wire->origin_root_work_item_id);
    if (!root) return delegation_refusal_body("invalid_request", "origin_root_work_item_id is invalid.");
  }
  auto operation = parse_canonical_client_operation_id(wire->client_operation_id);
  if (!operation) {
    return delegation_refusal_body("invalid_request",
                                   "client_operation_id must be a canonical non-nil UUID.");
  }

  sessions::DelegatedChildCreateRequest request;
  request.caller = sessions::RemoteDelegatedCaller{wire->origin_host_id, wire->origin_assistant_id, *origin,
                                                   root, wire->origin_scope};
  request.agent_id = std::move(wire->agent_id);
  request.prompt = std::move(wire->prompt);
  request.project_id = std::move(wire->project_id);
  request.name = std::move(wire->name);
  request.working_directory = std::move(wire->working_directory);
  request.auto_worktree = wire->auto_worktree.value_or(false);
  request.permission_mode = std::move(wire->permission_mode);
  request.collaboration_mode = std::move(wire->collaboration_mode);
  request.model = std::move(wire->model);
  request.reasoning_effort = std::move(wire->reasoning_effort);
  request.harness_account_id = std::move(wire->harness_account_id);
  request.run_id = std::move(wire->run_id);
  request.attempt_id = std::move(wire->attempt_id);
  request.delegation = std::move(wire->delegation);
  request.client_operation_id = *operation;

  auto child = ops.create_delegated_child(std::move(request));
  if (!child) return delegation_refusal_body(child.error().code, child.error().message);
  return nlohmann::json{
      {"ok", true},
      {"payload", {{"attempt_id", std::string(attempt_id)}, {"child_work_item_id", child->to_string()}}}};
}

}  // namespace tavrin::engine::delegation
