#include "engine/delegation/delegation_scope.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavrin::engine::delegation {

namespace {

constexpr auto kScopes = enum_names(DelegationScope{});

constexpr std::array<std::pair<DelegationRole, std::string_view>, 2> kRoles = {{
    {DelegationRole::Coordinator, "coordinator"},
    {DelegationRole::Executor, "executor"},
}};

}  // namespace

std::string_view delegation_scope_wire(DelegationScope scope) {
  for (const auto& [value, wire] : kScopes) {
    if (value == scope) return wire;
  }
  return {};
}

std::optional<DelegationScope> parse_delegation_scope(std::string_view text) {
  for (const auto& [value, wire] : kScopes) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

std::string_view delegation_role_wire(DelegationRole role) {
  for (const auto& [value, wire] : kRoles) {
    if (value == role) return wire;
  }
  return {};
}

std::optional<DelegationRole> parse_delegation_role(std::string_view text) {
  for (const auto& [value, wire] : kRoles) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

Result<nlohmann::json, std::string> DelegationInput::to_canonical_value() const {
  auto scope_text = delegation_scope_wire(scope);
  if (scope_text.empty()) return unexpected(std::string("unknown delegation scope"));
  nlohmann::json value = nlohmann::json::object();
  value["scope"] = std::string(scope_text);
  if (task_id) value["task_id"] = *task_id;
  if (routine_instruction_file) value["routine_instruction_file"] = *routine_instruction_file;
  if (retry_of_session_id) value["retry_of_session_id"] = retry_of_session_id->to_string();
  if (retry_stop_prior) value["retry_stop_prior"] = *retry_stop_prior;
  if (run_id) value["run_id"] = *run_id;
  return value;
}

}  // namespace tavrin::engine::delegation
