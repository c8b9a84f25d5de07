#pragma once

// The engine's record of one unit of agent work: one session with an agent, in
// one working directory, of one project. A session's id is its work item's id.
//
// The JSON form declared here is what the front end, engine events and remote
// hosts receive. The stored YAML form differs in a few places and lives with
// the work-item file.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/node.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::core {

/// State of a session, in the order of its stored tags 0 to 7.
enum class WorkItemStatus { Stopped, Ready, Running, Waiting, Completed, Failed, Paused, Interrupted };

/// The lowercase name of a status ("stopped", ...).
std::string_view status_name(WorkItemStatus status);
/// The status as a capitalised word ("Stopped", ...), as log lines and
/// listings show it.
std::string_view status_title(WorkItemStatus status);
/// Reads a status name; "idle" is an old name of `stopped`. Any other text is
/// an "unknown variant" error listing the accepted names, "idle" first.
Result<WorkItemStatus, core::ReadError> read_value(const core::Node& node,
                                                   std::type_identity<WorkItemStatus>);
core::Node write_value(const WorkItemStatus& status);

/// Who set a work item's current name.
enum class NameSource { Derived, Agent, User, System };

constexpr std::array<std::pair<NameSource, std::string_view>, 4> enum_names(NameSource) {
  return {{{NameSource::Derived, "derived"},
           {NameSource::Agent, "agent"},
           {NameSource::User, "user"},
           {NameSource::System, "system"}}};
}

/// The task a piece of work is for.
struct LinkedTaskRef {
  std::string provider;
  std::string instance_id;
  std::string id;
  std::string key;
  std::string title;
  std::string url;
  std::optional<std::string> container_id;

  static constexpr std::string_view record_name = "LinkedTaskRef";
  static void fields(auto& f, auto& self) {
    f.field("provider", self.provider);
    f.field("instance_id", self.instance_id);
    f.field("id", self.id);
    f.field("key", self.key);
    f.field("title", self.title);
    f.field("url", self.url);
    f.field("container_id", self.container_id);
  }
  friend bool operator==(const LinkedTaskRef&, const LinkedTaskRef&) = default;
};

/// Size of the work's changes.
struct FileChangeStats {
  std::uint32_t files_changed = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;

  static constexpr std::string_view record_name = "FileChangeStats";
  static void fields(auto& f, auto& self) {
    f.field("files_changed", self.files_changed);
    f.field("additions", self.additions);
    f.field("deletions", self.deletions);
  }
  friend bool operator==(const FileChangeStats&, const FileChangeStats&) = default;
};

/// The agent's own conversation state, as far as the engine keeps it.
struct HarnessConversationState {
  /// The agent's conversation or thread id, used to resume it.
  std::optional<std::string> conversation_id;
  /// Counts the clearings of the session's context.
  std::uint64_t context_generation = 0;
  /// Per-session facts other parts of the system keep under keys of their own.
  std::map<std::string, core::JsonValue> metadata;

  static constexpr std::string_view record_name = "HarnessConversationState";
  static void fields(auto& f, auto& self) {
    f.field("conversation_id", self.conversation_id);
    f.omit_empty("context_generation", self.context_generation);
    f.omit_empty("metadata", self.metadata);
  }
  friend bool operator==(const HarnessConversationState&, const HarnessConversationState&) = default;
};

/// The members every kind but `automated` carries, flattened into the kind.
struct AgentBinding {
  /// The harness id of the agent ("claude-code", "codex", "gemini", ...).
  std::string agent_id;
  /// The session log; a work item without it cannot be resumed.
  std::optional<std::string> session_path;
  HarnessConversationState harness_state;

  static void fields(auto& f, auto& self) {
    f.field("agent_id", self.agent_id);
    f.field("session_path", self.session_path);
    f.defaulted("harness_state", self.harness_state);
  }
  friend bool operator==(const AgentBinding&, const AgentBinding&) = default;
};

struct InteractiveKind {
  AgentBinding agent;

  static constexpr std::string_view record_name = "Interactive";
  static constexpr std::string_view tag = "interactive";
  static void fields(auto& f, auto& self) { AgentBinding::fields(f, self.agent); }
  friend bool operator==(const InteractiveKind&, const InteractiveKind&) = default;
};

struct AutomatedKind {
  Uuid workflow_id;
  std::string workflow_name;
  std::uint32_t current_step = 0;
  std::uint32_t total_steps = 0;

  static constexpr std::string_view record_name = "Automated";
  static constexpr std::string_view tag = "automated";
  static void fields(auto& f, auto& self) {
    f.field("workflow_id", self.workflow_id);
    f.field("workflow_name", self.workflow_name);
    f.field("current_step", self.current_step);
    f.field("total_steps", self.total_steps);
  }
  friend bool operator==(const AutomatedKind&, const AutomatedKind&) = default;
};

struct SpecInterviewKind {
  AgentBinding agent;
  std::string spec_root_path;
  std::string feature_slug;
  std::string artifact_type;
  std::string methodology_id;
  std::string methodology_version;

  static constexpr std::string_view record_name = "SpecInterview";
  static constexpr std::string_view tag = "spec_interview";
  static void fields(auto& f, auto& self) {
    AgentBinding::fields(f, self.agent);
    f.field("spec_root_path", self.spec_root_path);
    f.field("feature_slug", self.feature_slug);
    f.field("artifact_type", self.artifact_type);
    f.field("methodology_id", self.methodology_id);
    f.field("methodology_version", self.methodology_version);
  }
  friend bool operator==(const SpecInterviewKind&, const SpecInterviewKind&) = default;
};

struct AssistantKind {
  AgentBinding agent;
  /// Text holding the assistant's UUID.
  std::string assistant_id;
  std::string assistant_name;
  std::string wake_trigger;

  static constexpr std::string_view record_name = "Assistant";
  static constexpr std::string_view tag = "assistant";
  static void fields(auto& f, auto& self) {
    AgentBinding::fields(f, self.agent);
    f.field("assistant_id", self.assistant_id);
    f.field("assistant_name", self.assistant_name);
    f.field("wake_trigger", self.wake_trigger);
  }
  friend bool operator==(const AssistantKind&, const AssistantKind&) = default;
};

/// What a session is; internally tagged under `type`.
using WorkItemKind = std::variant<InteractiveKind, AutomatedKind, SpecInterviewKind, AssistantKind>;

constexpr core::TaggedUnion tagged_union(std::type_identity<WorkItemKind>) {
  return {"WorkItemKind"};
}

/// The `type` name of a kind ("interactive", "automated", ...).
std::string_view kind_name(const WorkItemKind& kind);
/// The agent binding of a kind; null for `automated`.
const AgentBinding* agent_binding(const WorkItemKind& kind);
AgentBinding* agent_binding(WorkItemKind& kind);

struct WorkItemFull {
  Uuid id;
  std::optional<Uuid> client_operation_id;
  std::optional<std::string> client_operation_fingerprint;
  std::optional<bool> client_operation_completed;
  std::optional<std::string> client_operation_terminal_error;
  std::string name;
  WorkItemStatus status = WorkItemStatus::Stopped;
  std::optional<std::string> branch;
  std::optional<LinkedTaskRef> linked_task;
  std::optional<std::string> base_commit_sha;
  std::optional<std::vector<std::string>> base_untracked_files;
  /// The directory the agent runs in; may be empty.
  std::string working_directory;
  Uuid project_id;
  std::optional<std::string> current_task;
  SystemTime created_at{};
  std::optional<SystemTime> started_at;
  std::optional<SystemTime> completed_at;
  std::optional<SystemTime> last_active_at;
  bool archived = false;
  std::optional<SystemTime> archived_at;
  std::optional<std::string> archived_reason;
  std::optional<std::string> error;
  FileChangeStats file_changes;
  WorkItemKind kind;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> current_model;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> triggering_user_id;
  std::optional<std::string> triggering_user_name;
  std::optional<Uuid> forked_from;
  std::optional<Uuid> subagent_of;
  std::optional<NameSource> name_source;

  static constexpr std::string_view record_name = "WorkItemFull";
  // The JSON form: some absent members are written as null, others left out.
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("client_operation_id", self.client_operation_id);
    f.field("client_operation_fingerprint", self.client_operation_fingerprint);
    f.field("client_operation_completed", self.client_operation_completed);
    f.field("client_operation_terminal_error", self.client_operation_terminal_error);
    f.field("name", self.name);
    f.field("status", self.status);
    f.nullable("branch", self.branch);
    f.field("linked_task", self.linked_task);
    f.nullable("base_commit_sha", self.base_commit_sha);
    f.field("base_untracked_files", self.base_untracked_files);
    f.field("working_directory", self.working_directory);
    f.field("project_id", self.project_id);
    f.nullable("current_task", self.current_task);
    f.field("created_at", self.created_at);
    f.nullable("started_at", self.started_at);
    f.nullable("completed_at", self.completed_at);
    f.nullable("last_active_at", self.last_active_at);
    f.field("archived", self.archived);
    f.nullable("archived_at", self.archived_at);
    f.field("archived_reason", self.archived_reason);
    f.nullable("error", self.error);
    f.defaulted("file_changes", self.file_changes);
    f.field("kind", self.kind);
    f.field("permission_mode", self.permission_mode);
    f.field("collaboration_mode", self.collaboration_mode);
    f.field("current_model", self.current_model);
    f.field("harness_account_id", self.harness_account_id);
    f.field("reasoning_effort", self.reasoning_effort);
    f.field("triggering_user_id", self.triggering_user_id);
    f.field("triggering_user_name", self.triggering_user_name);
    f.field("forked_from", self.forked_from);
    f.field("subagent_of", self.subagent_of);
    f.field("name_source", self.name_source);
  }

  /// A fresh interactive session of `agent_id`: a new random id, created and
  /// last active now, not started, not archived, no optional setting and no
  /// client-operation marker.
  static WorkItemFull new_interactive(std::string name, std::string agent_id, std::string working_directory,
                                      Uuid project_id);

  /// The agent binding of the kind; null for `automated`.
  const AgentBinding* agent() const { return agent_binding(kind); }
  AgentBinding* agent() { return agent_binding(kind); }
  /// The session log path, when the kind has an agent binding that names one.
  std::optional<std::string> session_path() const;
  /// The context generation of the agent binding; 0 without one.
  std::uint64_t context_generation() const;

  /// The JSON text form, members in declared order.
  std::string write_json() const;
  /// The same object as a generic JSON value (keys sorted).
  nlohmann::json serialize() const;
  /// Reads the JSON form (text or value).
  static Result<WorkItemFull, core::ReadError> from_json(std::string_view text);
  static Result<WorkItemFull, core::ReadError> from_json_value(const nlohmann::json& value);

  friend bool operator==(const WorkItemFull&, const WorkItemFull&) = default;
};

/// Input of `write_delegation_attempt_metadata`.
struct DelegationAttemptInfo {
  struct RetryOf {
    Uuid work_item_id;
    std::optional<std::string> attempt_id;
  };
  std::string attempt_id;
  std::uint64_t attempt_no = 0;
  std::optional<RetryOf> retry_of;
};

/// Records a delegation attempt in a conversation state's metadata; keys of
/// a retry that no longer applies are removed, other keys left alone.
void write_delegation_attempt_metadata(const DelegationAttemptInfo& info,
                                       std::map<std::string, core::JsonValue>& metadata);

}  // namespace tavrin::core
