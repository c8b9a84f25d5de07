#pragma once

// What a delegated session is for and what it does in its delegation tree:
// its scope (the main assistant, an assistant's task, work in a project,
// work inside a session) and its role (a coordinator that delegates further,
// or an executor that does the work), with their wire strings, and the
// delegation input that a spawn carries.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::delegation {

enum class DelegationScope { MainAssistant, AssistantTask, ProjectWork, SessionWork };

constexpr std::array<std::pair<DelegationScope, std::string_view>, 4> enum_names(DelegationScope) {
  return {{{DelegationScope::MainAssistant, "main_assistant"},
           {DelegationScope::AssistantTask, "assistant_task"},
           {DelegationScope::ProjectWork, "project_work"},
           {DelegationScope::SessionWork, "session_work"}}};
}

/// "main_assistant", "assistant_task", "project_work" or "session_work".
std::string_view delegation_scope_wire(DelegationScope scope);
/// The scope of a wire string; none for any other text.
std::optional<DelegationScope> parse_delegation_scope(std::string_view text);

enum class DelegationRole { Coordinator, Executor };

/// "coordinator" or "executor".
std::string_view delegation_role_wire(DelegationRole role);
/// The role of a wire string; none for any other text.
std::optional<DelegationRole> parse_delegation_role(std::string_view text);

/// The delegation input of a spawn; `scope` is the child's requested scope.
struct DelegationInput {
  DelegationScope scope = DelegationScope::SessionWork;
  std::optional<std::string> task_id;
  std::optional<std::string> routine_instruction_file;
  std::optional<core::Uuid> retry_of_session_id;
  std::optional<bool> retry_stop_prior;
  std::optional<std::string> run_id;

  static constexpr std::string_view record_name = "DelegationInput";
  static void fields(auto& f, auto& self) {
    f.field("scope", self.scope);
    f.field("task_id", self.task_id);
    f.field("routine_instruction_file", self.routine_instruction_file);
    f.field("retry_of_session_id", self.retry_of_session_id);
    f.field("retry_stop_prior", self.retry_stop_prior);
    f.field("run_id", self.run_id);
  }

  /// The object compared across requests: `scope` always, every other member
  /// only when present (never as null), UUIDs as lowercase hyphenated text.
  Result<nlohmann::json, std::string> to_canonical_value() const;

  friend bool operator==(const DelegationInput&, const DelegationInput&) = default;
};

}  // namespace tavrin::engine::delegation
