#pragma once

// The agent's task list of a session, rebuilt from its log: the tool calls of
// the task tools (`TodoWrite`, `write_todos`, `TaskCreate`, `TaskUpdate`),
// their results, and Codex plan snapshots. A `TaskCreate` entry lives under
// "pending:{tool id}" until its result names the agent's own task id; a to-do
// list or plan snapshot replaces everything and restarts the numbering.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/adapter_family.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::engine::sessions {

enum class SessionTaskStatus : std::uint8_t { Pending, InProgress, Completed, Deleted };

/// "pending", "in_progress", "completed" or "deleted".
std::string_view task_status_word(SessionTaskStatus status);
/// The status of an exact word; every other text is pending.
SessionTaskStatus parse_task_status(std::string_view word);

struct SessionTask {
  std::string id;
  std::string subject;
  std::optional<std::string> active_form;
  SessionTaskStatus status = SessionTaskStatus::Pending;
  std::uint32_t order = 0;
  friend bool operator==(const SessionTask&, const SessionTask&) = default;
};

/// The read-out of a list: its tasks without the deleted ones, ascending by
/// order, and the highest sequence of a row that changed the list.
struct TaskSnapshot {
  std::vector<SessionTask> tasks;
  std::uint64_t as_of_sequence = 0;
};

class SessionTaskList {
 public:
  /// Applies one session-log row (a parsed JSON value). Rows that do not fit
  /// are ignored; a row whose sequence is not above the list's is ignored too.
  void apply_task_row(const nlohmann::json& row);
  /// Replaces the list with the steps of a Codex plan; a stale snapshot
  /// (sequence not above the list's) changes nothing.
  void apply_plan_snapshot(const nlohmann::json& steps, std::uint64_t sequence);

  TaskSnapshot snapshot() const;
  std::uint64_t as_of_sequence() const { return as_of_sequence_; }
  std::uint32_t next_order() const { return next_order_; }

 private:
  void clear();
  std::uint32_t take_order() { return next_order_++; }

  std::unordered_map<std::string, SessionTask> entries_;
  std::uint64_t as_of_sequence_ = 0;
  std::uint32_t next_order_ = 1;
};

/// `mcp__{server}__{tool}` reduced to `{tool}` (only the first separator after
/// the server splits); any other name unchanged.
std::string_view normalize_tool_name(std::string_view name);

/// Every complete line of a JSON-lines file that parses, in file order.
Result<std::vector<nlohmann::json>, core::IoError> read_jsonl_values(const std::filesystem::path& path);

/// Replays a whole session log into a fresh list. A log that does not exist
/// gives the empty snapshot; a log that cannot be read gives its error. Rows
/// whose metadata names no family count as `default_family` (none: other).
Result<TaskSnapshot, core::IoError> extract_session_tasks(
    const std::filesystem::path& path, const std::optional<adapters::AdapterFamily>& default_family);

}  // namespace tavrin::engine::sessions
