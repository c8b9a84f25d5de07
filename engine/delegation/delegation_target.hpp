#pragma once

// The target side of a delegated spawn: another host of the organisation
// asks this host, through the relay's host-control request
// "delegation_spawn_child", to create a child session here for one of its
// sessions. Once the relay entry has opened the request's sealed envelope,
// checked its routing fields against the plain copy and this host, it hands
// the merged body to `run_delegated_spawn`, which reads it, checks the ids
// and runs the idempotent delegated create; the reply body it returns is
// what the entry seals and sends back.
//
// The relay entry itself (sealed envelopes under the organisation key and
// the sealed reply) is not part of this host yet; until it is, no
// "delegation_spawn_child" request reaches this code from the relay.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/delegation/delegation_scope.hpp"

namespace tavrin::engine::sessions {
class SessionControlOps;
}

namespace tavrin::engine::delegation {

/// The body of a delegated spawn as the target reads it (absent options may
/// also arrive as null).
struct DelegationSpawnWire {
  std::string origin_host_id;
  std::string origin_work_item_id;
  std::string target_host_id;
  std::string attempt_id;
  std::string client_operation_id;
  DelegationScope origin_scope = DelegationScope::SessionWork;
  DelegationInput delegation;
  std::string agent_id;
  std::string prompt;
  std::optional<std::string> origin_root_work_item_id;
  std::optional<std::string> working_directory;
  std::optional<std::string> project_id;
  std::optional<std::string> origin_assistant_id;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> run_id;
  std::optional<std::string> model;
  std::optional<bool> auto_worktree;
  std::optional<std::string> permission_mode;
  std::optional<std::string> name;
  std::optional<std::string> reasoning_effort;

  static constexpr std::string_view record_name = "DelegationSpawnWire";
  static void fields(auto& f, auto& self) {
    f.field("origin_host_id", self.origin_host_id);
    f.field("origin_work_item_id", self.origin_work_item_id);
    f.field("target_host_id", self.target_host_id);
    f.field("attempt_id", self.attempt_id);
    f.field("client_operation_id", self.client_operation_id);
    f.field("origin_scope", self.origin_scope);
    f.field("delegation", self.delegation);
    f.field("agent_id", self.agent_id);
    f.field("prompt", self.prompt);
    f.field("origin_root_work_item_id", self.origin_root_work_item_id);
    f.field("working_directory", self.working_directory);
    f.field("project_id", self.project_id);
    f.field("origin_assistant_id", self.origin_assistant_id);
    f.field("collaboration_mode", self.collaboration_mode);
    f.field("harness_account_id", self.harness_account_id);
    f.field("run_id", self.run_id);
    f.field("model", self.model);
    f.field("auto_worktree", self.auto_worktree);
    f.field("permission_mode", self.permission_mode);
    f.field("name", self.name);
    f.field("reasoning_effort", self.reasoning_effort);
  }
};

/// Reads the spawn body (an object or an array of the 21 fields); the
/// reader's text on failure.
Result<DelegationSpawnWire, std::string> parse_delegation_spawn_wire(const nlohmann::json& body);

/// The UUID of `text` when it is the lowercase hyphenated form of a non-nil
/// UUID; else "Invalid client_operation_id: canonical UUID string required".
Result<core::Uuid, std::string> parse_canonical_client_operation_id(std::string_view text);

/// `ok` false with `error` {`code`, `message`}.
nlohmann::json delegation_refusal_body(std::string_view code, std::string_view message);

/// Runs a delegated spawn for the merged, routed request body: reads it,
/// checks it against the routed `attempt_id` and `target_host_id`, creates
/// the child and returns the reply body: `ok` true with `payload`
/// {`attempt_id`, `child_work_item_id`}, or a refusal with the create's own
/// code and message or `invalid_request` for a malformed body. Blocking.
nlohmann::json run_delegated_spawn(sessions::SessionControlOps& ops, const nlohmann::json& body,
                                   std::string_view attempt_id, std::string_view target_host_id);

}  // namespace tavrin::engine::delegation
