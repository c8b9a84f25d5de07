#pragma once

// The stored form of a work item: one YAML file per item, named after its id,
// in the data root's `work-items` folder. Reading one file, loading one item by
// id, scanning the folder and writing one file. All of it is synchronous file
// work that takes no lock; the repository decides where it runs.
//
// The stored form is the JSON record with a few differences: it starts with a
// schema version, keeps UUIDs as text (checked on reading), never writes null,
// may lack `working_directory`, and knows an old `scheduled` kind that reads as
// `interactive`. Files of another schema version are refused, never migrated.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core_error.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::work_items {

/// The only schema version this build reads and the one it writes.
inline constexpr std::uint32_t kWorkItemSchemaVersion = 2;

/// `automated` as stored: the workflow id is text, checked when read.
struct AutomatedKindYaml {
  std::string workflow_id;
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
  friend bool operator==(const AutomatedKindYaml&, const AutomatedKindYaml&) = default;
};

/// A kind of an earlier layout, read as `interactive` and never written.
struct ScheduledKindYaml {
  core::AgentBinding agent;
  std::string schedule_id;
  std::string schedule_name;

  static constexpr std::string_view record_name = "Scheduled";
  static constexpr std::string_view tag = "scheduled";
  static void fields(auto& f, auto& self) {
    core::AgentBinding::fields(f, self.agent);
    f.field("schedule_id", self.schedule_id);
    f.field("schedule_name", self.schedule_name);
  }
  friend bool operator==(const ScheduledKindYaml&, const ScheduledKindYaml&) = default;
};

/// The stored kind, internally tagged under `type`, variants in tag order.
using WorkItemKindYaml = std::variant<core::InteractiveKind, AutomatedKindYaml, core::SpecInterviewKind,
                                      ScheduledKindYaml, core::AssistantKind>;

constexpr core::TaggedUnion tagged_union(std::type_identity<WorkItemKindYaml>) {
  return {"WorkItemKindYaml"};
}

/// One work item file, keys in the order written.
struct WorkItemYaml {
  std::uint32_t schema_version = kWorkItemSchemaVersion;
  std::string id;
  std::optional<std::string> client_operation_id;
  std::optional<std::string> client_operation_fingerprint;
  std::optional<bool> client_operation_completed;
  std::optional<std::string> client_operation_terminal_error;
  std::string name;
  core::WorkItemStatus status = core::WorkItemStatus::Stopped;
  std::optional<std::string> branch;
  std::optional<core::LinkedTaskRef> linked_task;
  std::optional<std::string> base_commit_sha;
  std::optional<std::vector<std::string>> base_untracked_files;
  /// Left out when the record's directory is empty.
  std::optional<std::string> working_directory;
  std::string project_id;
  std::optional<std::string> current_task;
  core::SystemTime created_at{};
  std::optional<core::SystemTime> started_at;
  std::optional<core::SystemTime> completed_at;
  std::optional<core::SystemTime> last_active_at;
  /// Always written; a missing (or null) key reads as false.
  std::optional<bool> archived;
  std::optional<core::SystemTime> archived_at;
  std::optional<std::string> archived_reason;
  std::optional<std::string> error;
  core::FileChangeStats file_changes;
  WorkItemKindYaml kind;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> current_model;
  std::optional<std::string> harness_account_id;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> triggering_user_id;
  std::optional<std::string> triggering_user_name;
  std::optional<std::string> forked_from;
  std::optional<std::string> subagent_of;
  std::optional<core::NameSource> name_source;

  static constexpr std::string_view record_name = "WorkItemYaml";
  static void fields(auto& f, auto& self) {
    f.field("schema_version", self.schema_version);
    f.field("id", self.id);
    f.field("client_operation_id", self.client_operation_id);
    f.field("client_operation_fingerprint", self.client_operation_fingerprint);
    f.field("client_operation_completed", self.client_operation_completed);
    f.field("client_operation_terminal_error", self.client_operation_terminal_error);
    f.field("name", self.name);
    f.field("status", self.status);
    f.field("branch", self.branch);
    f.field("linked_task", self.linked_task);
    f.field("base_commit_sha", self.base_commit_sha);
    f.field("base_untracked_files", self.base_untracked_files);
    f.field("working_directory", self.working_directory);
    f.field("project_id", self.project_id);
    f.field("current_task", self.current_task);
    f.field("created_at", self.created_at);
    f.field("started_at", self.started_at);
    f.field("completed_at", self.completed_at);
    f.field("last_active_at", self.last_active_at);
    f.field("archived", self.archived);
    f.field("archived_at", self.archived_at);
    f.field("archived_reason", self.archived_reason);
    f.field("error", self.error);
    f.field("file_changes", self.file_changes);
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

  /// The stored form of a record: current schema version, UUIDs as
  /// lowercase hyphenated text, an empty directory left out.
  static WorkItemYaml from_record(const core::WorkItemFull& item);
  /// The record: fails with Configuration "Invalid UUID: {}" (and the project,
  /// client operation and workflow forms) on bad UUID text; a bad
  /// `forked_from` or `subagent_of` is dropped; `scheduled` becomes `interactive`.
  Result<core::WorkItemFull, core::CoreError> into_record() const;
};

/// Which records a scan keeps.
struct WorkItemFilter {
  /// The kind's `type` name a record must have, compared exactly.
  std::optional<std::string> kind;
  std::optional<core::Uuid> project_id;
  /// When false, archived records are left out.
  bool include_archived = false;
  std::optional<core::WorkItemStatus> status;

  /// True when `item` passes every part of the filter.
  bool matches(const core::WorkItemFull& item) const;
};

/// `<folder>/<id>.yaml`.
std::filesystem::path work_item_path(const std::filesystem::path& folder, const core::Uuid& id);

/// Reads and validates one file. Every failure is a Configuration error:
/// "failed to read {path}: {reason}", "failed to read schema_version from
/// {path}: {yaml error}", the unsupported-version text, the record reader's
/// own text, or a UUID conversion text.
Result<core::WorkItemFull, core::CoreError> read_work_item_file(const std::filesystem::path& path);

/// The item of `id` from `folder`; WorkItemNotFound with the id's text only
/// when its file does not exist. A file that cannot be looked at for another
/// reason (no access, a file in place of a folder) is the Configuration error
/// "failed to read {path}: {reason}". The id inside the file is not compared
/// with the file name.
Result<core::WorkItemFull, core::CoreError> load_work_item(const std::filesystem::path& folder,
                                                           const core::Uuid& id);

/// The records of `folder`'s `*.yaml` files that pass `filter`, newest
/// `created_at` first (ties in folder order). A missing folder is an empty
/// list; a folder that cannot be listed is an Io error. A file that cannot be
/// read is skipped with "Warning: Failed to load work item from {path}: {error}"
/// on standard error.
Result<std::vector<core::WorkItemFull>, core::CoreError> load_work_items_from_dir(
    const std::filesystem::path& folder, const WorkItemFilter& filter);

/// The YAML text of a record's stored form; a Yaml error if it cannot be written.
Result<std::string, core::CoreError> work_item_yaml_text(const core::WorkItemFull& item);

/// Writes the record's file in `folder` atomically (temporary sibling, then
/// rename), creating the folder if needed. Yaml or Io errors; on failure the
/// previous file stays as it was.
Result<void, core::CoreError> write_work_item_file(const std::filesystem::path& folder,
                                                   const core::WorkItemFull& item);

}  // namespace tavrin::engine::work_items
