#include "engine/work_items/work_item_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tavrin::engine::work_items {

namespace {

// Only the version, so a file of another layout is recognised before its
// other keys are looked at.
struct SchemaVersionProbe {
  std::optional<std::uint32_t> schema_version;

  static constexpr std::string_view record_name = "SchemaVersionProbe";
  static void fields(auto& f, auto& self) { f.field("schema_version", self.schema_version); }
};

// A document with nothing in it: no value at all, not even `~`.
bool is_empty_document(const core::Node& node) {
  return node.is_null() && node.is_plain() && node.plain_text().empty();
}

Result<std::uint32_t, core::ReadError> read_schema_version(const core::Node& node) {
  if (is_empty_document(node)) return unexpected(core::ReadError{"EOF while parsing a value", {}});
  // The record reader would take a sequence as the probe's fields in order;
  // a file is a mapping or nothing we know.
  if (!node.is_object()) return unexpected(core::invalid_type(node, "struct SchemaVersionProbe"));
  auto probe = core::read_node<SchemaVersionProbe>(node);
  if (!probe) return unexpected(std::move(probe.error()));
  // Files from before versioning carry no version at all.
  return probe->schema_version.value_or(1);
}

Result<core::Uuid, core::CoreError> parse_uuid(const std::string& text, std::string_view what) {
  auto id = core::Uuid::parse(text);
  if (!id) return unexpected(core::CoreError::configuration(fmt::format("{}: {}", what, id.error().message)));
  return *id;
}

std::optional<core::Uuid> parse_uuid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = core::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> uuid_text(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

WorkItemKindYaml kind_to_yaml(const core::WorkItemKind& kind) {
  return std::visit(
      [](const auto& k) -> WorkItemKindYaml {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, core::AutomatedKind>) {
          return AutomatedKindYaml{k.workflow_id.to_string(), k.workflow_name, k.current_step, k.total_steps};
        } else {
          return k;
        }
      },
      kind);
}

Result<core::WorkItemKind, core::CoreError> kind_from_yaml(const WorkItemKindYaml& kind) {
  return std::visit(
      [](const auto& k) -> Result<core::WorkItemKind, core::CoreError> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, AutomatedKindYaml>) {
          auto workflow_id = parse_uuid(k.workflow_id, "Invalid workflow UUID");
          if (!workflow_id) return unexpected(std::move(workflow_id.error()));
          return core::AutomatedKind{*workflow_id, k.workflow_name, k.current_step, k.total_steps};
        } else if constexpr (std::is_same_v<K, ScheduledKindYaml>) {
          // Schedules now keep their own records; the session is an ordinary one.
          return core::InteractiveKind{k.agent};
        } else {
          return k;
        }
      },
      kind);
}

bool has_yaml_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "yaml";
}

// Reading and parsing the files is nearly all of a listing's cost, and the
// listing reads every file on every call: spread the files over a few threads.
constexpr std::size_t kFilesPerThread = 32;
constexpr std::size_t kMaxReaderThreads = 16;

std::vector<Result<core::WorkItemFull, core::CoreError>> read_all(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<Result<core::WorkItemFull, core::CoreError>> results(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      results[i] = read_work_item_file(paths[i]);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(
      {paths.size() / kFilesPerThread, std::max(1u, std::thread::hardware_concurrency()), kMaxReaderThreads});
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  work();
  helpers.clear();  // joins them: every result is written before it is read
  return results;
}

void warn_unreadable(const std::filesystem::path& path, const core::CoreError& error) {
  log::early_with_prefix("Warning:",
                         fmt::format("Failed to load work item from {}: {}", path.string(), error.display()));
}

}  // namespace

WorkItemYaml WorkItemYaml::from_record(const core::WorkItemFull& item) {
  WorkItemYaml out;
  out.schema_version = kWorkItemSchemaVersion;
  out.id = item.id.to_string();
  out.client_operation_id = uuid_text(item.client_operation_id);
  out.client_operation_fingerprint = item.client_operation_fingerprint;
  out.client_operation_completed = item.client_operation_completed;
  out.client_operation_terminal_error = item.client_operation_terminal_error;
  out.name = item.name;
  out.status = item.status;
  out.branch = item.branch;
  out.linked_task = item.linked_task;
  out.base_commit_sha = item.base_commit_sha;
  out.base_untracked_files = item.base_untracked_files;
  if (!item.working_directory.empty()) out.working_directory = item.working_directory;
  out.project_id = item.project_id.to_string();
  out.current_task = item.current_task;
  out.created_at = item.created_at;
  out.started_at = item.started_at;
  out.completed_at = item.completed_at;
  out.last_active_at = item.last_active_at;
  out.archived = item.archived;
  out.archived_at = item.archived_at;
  out.archived_reason = item.archived_reason;
  out.error = item.error;
  out.file_changes = item.file_changes;
  out.kind = kind_to_yaml(item.kind);
  out.permission_mode = item.permission_mode;
  out.collaboration_mode = item.collaboration_mode;
  out.current_model = item.current_model;
  out.harness_account_id = item.harness_account_id;
  out.reasoning_effort = item.reasoning_effort;
  out.triggering_user_id = item.triggering_user_id;
  out.triggering_user_name = item.triggering_user_name;
  out.forked_from = uuid_text(item.forked_from);
  out.subagent_of = uuid_text(item.subagent_of);
  out.name_source = item.name_source;
  return out;
}

Result<core::WorkItemFull, core::CoreError> WorkItemYaml::into_record() const {
  core::WorkItemFull item;
  item.id = TAVRIN_TRY_VALUE(parse_uuid(id, "Invalid UUID"));
  item.project_id = TAVRIN_TRY_VALUE(parse_uuid(project_id, "Invalid project UUID"));
  // The kind's workflow id is checked before the client operation id.
  item.kind = TAVRIN_TRY_VALUE(kind_from_yaml(kind));
  if (client_operation_id) {
    item.client_operation_id =
        TAVRIN_TRY_VALUE(parse_uuid(*client_operation_id, "Invalid client operation UUID"));
  }
  item.client_operation_fingerprint = client_operation_fingerprint;
  item.client_operation_completed = client_operation_completed;
  item.client_operation_terminal_error = client_operation_terminal_error;
  item.name = name;
  item.status = status;
  item.branch = branch;
  item.linked_task = linked_task;
  item.base_commit_sha = base_commit_sha;
  item.base_untracked_files = base_untracked_files;
  item.working_directory = working_directory.value_or(std::string());
  item.current_task = current_task;
  item.created_at = created_at;
  item.started_at = started_at;
  item.completed_at = completed_at;
  item.last_active_at = last_active_at;
  item.archived = archived.value_or(false);
  item.archived_at = archived_at;
  item.archived_reason = archived_reason;
  item.error = error;
  item.file_changes = file_changes;
  item.permission_mode = permission_mode;
  item.collaboration_mode = collaboration_mode;
  item.current_model = current_model;
  item.harness_account_id = harness_account_id;
  item.reasoning_effort = reasoning_effort;
  item.triggering_user_id = triggering_user_id;
  item.triggering_user_name = triggering_user_name;
  // Links to other items are hints; a damaged one is dropped, not fatal.
  item.forked_from = parse_uuid_or_none(forked_from);
  item.subagent_of = parse_uuid_or_none(subagent_of);
  item.name_source = name_source;
  return item;
}

bool WorkItemFilter::matches(const core::WorkItemFull& item) const {
  if (!include_archived && item.archived) return false;
  if (project_id && item.project_id != *project_id) return false;
  if (status && item.status != *status) return false;
  if (kind && kind_name(item.kind) != *kind) return false;
  return true;
}

std::filesystem::path work_item_path(const std::filesystem::path& folder, const core::Uuid& id) {
  return folder / (id.to_string() + ".yaml");
}

Result<core::WorkItemFull, core::CoreError> read_work_item_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) {
    return unexpected(core::CoreError::configuration(
        fmt::format("failed to read {}: {}", path.string(), text.error().reason)));
  }
  if (!core::is_valid_utf8(*text)) {
    return unexpected(core::CoreError::configuration(
        fmt::format("failed to read {}: stream did not contain valid UTF-8", path.string())));
  }

  // One parse serves both readings: the version first, so that a file of
  // another layout is refused before its other keys are looked at.
  auto node = core::parse_yaml(*text);
  auto version = node ? read_schema_version(*node) : unexpected(std::move(node.error()));
  if (!version) {
    return unexpected(core::CoreError::configuration(
        fmt::format("failed to read schema_version from {}: {}", path.string(), version.error().display())));
  }
  if (*version != kWorkItemSchemaVersion) {
    return unexpected(core::CoreError::configuration(fmt::format(
        "work item at {} has unsupported schema_version {} (expected {}). This launch made a clean break — "
        "clear staging data with: rm -rf ~/.tavrin/work-items/ ~/.tavrin/assistants/*/.tavrin/session.json",
        path.string(), *version, kWorkItemSchemaVersion)));
  }

  auto stored = core::read_node<WorkItemYaml>(*node);
  if (!stored) return unexpected(core::CoreError::configuration(stored.error().display()));
  return stored->into_record();
}

Result<core::WorkItemFull, core::CoreError> load_work_item(const std::filesystem::path& folder,
                                                           const core::Uuid& id) {
  const std::filesystem::path path = work_item_path(folder, id);
  struct stat info {};
  // Only a file that is not there is "not found". One that is there but
  // cannot be reached (no access, a file where the folder should be) is a
  // read failure naming the path, so that nobody takes it for absent and
  // creates the item anew over it.
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return unexpected(core::CoreError::work_item_not_found(id.to_string()));
    return unexpected(core::CoreError::configuration(
        fmt::format("failed to read {}: {}", path.string(), core::os_error_text(errno))));
  }
  return read_work_item_file(path);
}

Result<std::vector<core::WorkItemFull>, core::CoreError> load_work_items_from_dir(
    const std::filesystem::path& folder, const WorkItemFilter& filter) {
  std::vector<core::WorkItemFull> items;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return items;

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return unexpected(core::CoreError::io(core::IoError::from_errno("read_dir", folder, ec.value())));
  std::vector<std::filesystem::path> paths;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    if (has_yaml_extension(path.filename().string())) paths.push_back(path);
  }
  if (ec) return unexpected(core::CoreError::io(core::IoError::from_errno("read_dir", folder, ec.value())));

  auto results = read_all(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!results[i]) {
      warn_unreadable(paths[i], results[i].error());
      continue;
    }
    if (filter.matches(*results[i])) items.push_back(std::move(*results[i]));
  }
  std::stable_sort(items.begin(), items.end(), [](const core::WorkItemFull& a, const core::WorkItemFull& b) {
    return a.created_at > b.created_at;
  });
  return items;
}

Result<std::string, core::CoreError> work_item_yaml_text(const core::WorkItemFull& item) {
  try {
    return core::write_yaml(WorkItemYaml::from_record(item));
  } catch (const std::exception& e) {
    return unexpected(core::CoreError::yaml(e.what()));
  }
}

Result<void, core::CoreError> write_work_item_file(const std::filesystem::path& folder,
                                                   const core::WorkItemFull& item) {
  std::string text = TAVRIN_TRY_VALUE(work_item_yaml_text(item));
  auto written = core::atomic_write(work_item_path(folder, item.id), text);
  if (!written) return unexpected(core::CoreError::io(std::move(written.error())));
  return {};
}

}  // namespace tavrin::engine::work_items
