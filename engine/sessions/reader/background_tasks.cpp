#include "engine/sessions/reader/background_tasks.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_members.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

using nlohmann::json;

constexpr auto member = core::json_member;
constexpr auto text_member = core::json_text;
constexpr auto bool_member = core::json_bool;

// A usable timeout in whole milliseconds: a non-negative integer, or a finite
// non-negative fraction (saturating at the 64-bit range).
std::optional<std::uint64_t> timeout_of(const json& input) {
  const json* value = member(input, "timeout");
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < 0) return std::nullopt;
    if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

// The task id of a finished notification: its `task_id`, else the stem of
// an `output_file` named "<id>.output".
std::optional<std::string> finished_task_id(const json& notification) {
  if (auto id = text_member(notification, "task_id"); id && !id->empty()) return id;
  auto output_file = text_member(notification, "output_file");
  if (!output_file) return std::nullopt;
  const std::string name = std::filesystem::path(*output_file).filename().string();
  constexpr std::string_view kSuffix = ".output";
  if (!core::is_valid_utf8(name) || name.size() <= kSuffix.size() || !name.ends_with(kSuffix))
    return std::nullopt;
  return name.substr(0, name.size() - kSuffix.size());
}

bool is_activity_row(core::RowType type) {
  return type == core::RowType::Assistant || type == core::RowType::Thinking ||
         type == core::RowType::ToolUse || type == core::RowType::ToolResult;
}

// A task counts as a timed background shell when no sub-agent owns it and it
// runs in the background, as reported or as its Bash call asked.
bool is_timed_shell(const std::optional<bool>& owned_by_subagent, const std::optional<bool>& is_backgrounded,
                    bool run_in_background) {
  if (owned_by_subagent.value_or(false)) return false;
  return is_backgrounded.value_or(run_in_background);
}

}  // namespace

BackgroundTaskRegistry::BackgroundTaskRegistry(std::chrono::milliseconds quiet_grace)
    : quiet_grace_(quiet_grace) {}

std::chrono::milliseconds BackgroundTaskRegistry::shell_limit(const PendingBashCall& call) {
  std::chrono::milliseconds limit = kDefaultShellLimit;
  if (call.has_timeout && call.timeout_ms != 0) {
    limit = call.timeout_ms >= static_cast<std::uint64_t>(kMaxShellLimit.count())
                ? kMaxShellLimit
                : std::chrono::milliseconds(static_cast<std::int64_t>(call.timeout_ms));
  }
  return std::min(limit, kMaxShellLimit);
}

void BackgroundTaskRegistry::track(const core::SessionRow& row, bool root_turn, MonotonicTime now) {
  if (is_activity_row(row.type)) {
    std::lock_guard lock(mutex_);
    if (row.metadata) {
      auto parent = row.metadata->find("parent_tool_use_id");
      if (parent != row.metadata->end() && parent->second->is_string()) {
        const auto& parent_id = parent->second->get_ref<const std::string&>();
        for (auto& [id, task] : tasks_) {
          if (task.tool_use_id == parent_id) task.last_activity = now;
        }
        return;
      }
    }
    if (!root_turn) return;
    if (root_row_count_ != std::numeric_limits<std::uint64_t>::max()) ++root_row_count_;
    activity_since_snapshot_ = true;
    quiet_since_.reset();

    const auto* use = std::get_if<core::ToolUseContent>(&row.content);
    if (row.type != core::RowType::ToolUse || !use || use->tool_name != "Bash") return;
    const json input = core::json_object_of(use->input);
    PendingBashCall call;
    call.tool_use_id = use->tool_id;
    call.run_in_background = bool_member(input, "run_in_background").value_or(false);
    if (auto timeout = timeout_of(input)) {
      call.has_timeout = true;
      call.timeout_ms = *timeout;
    }
    bool found = false;
    for (auto& [id, task] : tasks_) {
      if (task.task_type != "local_bash" || task.tool_use_id != call.tool_use_id) continue;
      found = true;
      if (!task.deadline &&
          is_timed_shell(task.owned_by_subagent, task.is_backgrounded, call.run_in_background))
        task.deadline = task.started_at + shell_limit(call);
    }
    if (found) return;
    pending_bash_calls_.push_back(std::move(call));
    while (pending_bash_calls_.size() > kMaxPendingBashCalls) pending_bash_calls_.pop_front();
    return;
  }
  if (row.type != core::RowType::System || !row.metadata) return;
  if (auto started = row.metadata->find("task_started"); started != row.metadata->end())
    track_task_started(*started->second, now);
  if (auto finished = row.metadata->find("task_notification"); finished != row.metadata->end())
    track_task_finished(*finished->second, now);
}

void BackgroundTaskRegistry::track_task_started(const json& started, MonotonicTime now) {
  auto task_id = text_member(started, "task_id");
  if (!task_id || task_id->empty()) return;
  auto tool_use_id = text_member(started, "tool_use_id");
  if (!tool_use_id || tool_use_id->empty()) return;
  BackgroundTask task;
  task.tool_use_id = *tool_use_id;
  task.task_type = text_member(started, "task_type");
  task.is_backgrounded = bool_member(started, "is_backgrounded");
  task.owned_by_subagent = bool_member(started, "owned_by_subagent");
  task.started_at = now;
  task.last_activity = now;

  std::lock_guard lock(mutex_);
  if (task.task_type == "local_bash") {
    auto call = std::find_if(pending_bash_calls_.begin(), pending_bash_calls_.end(),
                             [&](const PendingBashCall& c) { return c.tool_use_id == task.tool_use_id; });
    if (call != pending_bash_calls_.end()) {
      const PendingBashCall taken = *call;
      pending_bash_calls_.erase(call);
      if (is_timed_shell(task.owned_by_subagent, task.is_backgrounded, taken.run_in_background))
        task.deadline = now + shell_limit(taken);
    }
  }
  tasks_.insert_or_assign(*task_id, std::move(task));
}

void BackgroundTaskRegistry::track_task_finished(const json& notification, MonotonicTime now) {
  auto task_id = finished_task_id(notification);
  if (!task_id) return;
  std::lock_guard lock(mutex_);
  std::optional<BackgroundTask> removed;
  if (auto it = tasks_.find(*task_id); it != tasks_.end()) {
    removed = std::move(it->second);
    tasks_.erase(it);
  }
  if (activity_since_snapshot_) {
    completed_this_turn_.insert_or_assign(*task_id, root_row_count_);
  } else if (removed && removed->deadline) {
    quiet_since_ = now;
  }
}

bool BackgroundTaskRegistry::agent_active(MonotonicTime now) const {
  return std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& item) {
    const BackgroundTask& task = item.second;
    return task.task_type == "local_agent" && task.last_activity + kAgentActiveWindow >= now;
  });
}

std::optional<MonotonicTime> BackgroundTaskRegistry::earliest_deadline_after(MonotonicTime now) const {
  std::optional<MonotonicTime> earliest;
  for (const auto& [id, task] : tasks_) {
    if (task.deadline && *task.deadline > now && (!earliest || *task.deadline < *earliest))
      earliest = task.deadline;
  }
  return earliest;
}

TurnBackgroundSnapshot BackgroundTaskRegistry::take_turn_snapshot(MonotonicTime now) {
  std::lock_guard lock(mutex_);
  const bool active = agent_active(now);
  const bool completed_since_last_row =
      std::any_of(completed_this_turn_.begin(), completed_this_turn_.end(),
                  [&](const auto& item) { return item.second == root_row_count_; });
  TurnBackgroundSnapshot snapshot;
  snapshot.earliest_deadline = earliest_deadline_after(now);
  completed_this_turn_.clear();
  activity_since_snapshot_ = false;
  quiet_since_.reset();
  ++snapshot_epoch_;
  snapshot.blocking = active || completed_since_last_row;
  snapshot.pending = snapshot.blocking || snapshot.earliest_deadline.has_value();
  snapshot.epoch = snapshot_epoch_;
  snapshot.token = root_row_count_;
  return snapshot;
}

HoldVerdict BackgroundTaskRegistry::evaluate_hold(std::uint64_t epoch, std::uint64_t token,
                                                  MonotonicTime now) const {
  std::lock_guard lock(mutex_);
  if (snapshot_epoch_ != epoch || root_row_count_ != token || activity_since_snapshot_) return {};
  if (agent_active(now)) return {HoldVerdict::Kind::AgentActive, {}};
  if (auto deadline = earliest_deadline_after(now)) return {HoldVerdict::Kind::WaitUntil, *deadline};
  if (quiet_since_ && *quiet_since_ + quiet_grace_ > now)
    return {HoldVerdict::Kind::WaitUntil, *quiet_since_ + quiet_grace_};
  return {HoldVerdict::Kind::Lapsed, {}};
}

std::optional<BackgroundTask> BackgroundTaskRegistry::task(std::string_view task_id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

std::size_t BackgroundTaskRegistry::pending_bash_calls() const {
  std::lock_guard lock(mutex_);
  return pending_bash_calls_.size();
}

std::optional<MonotonicTime> BackgroundTaskRegistry::quiet_since() const {
  std::lock_guard lock(mutex_);
  return quiet_since_;
}

}  // namespace tavrin::engine::sessions::reader
