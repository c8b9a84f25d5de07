#pragma once

// The shape every daemon host operation shares: arguments checked first, the
// engine's blocking work run as one job on the runtime's blocking pool, then
// its record turned into the reply. A job the pool never finished (dropped at
// shutdown, or one that threw) is "Task join error: {}"; the engine's error
// texts pass through unchanged so the relay can classify them.

#include <exception>
#include <future>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/git/operation_frame.hpp"
#include "engine/git/worktrees/worktree_list.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::cli::daemon {

using Outcome = engine::host_ops::HostOpResult;

/// The record JSON text `text` as a value with sorted keys; JSON null when it
/// cannot be read back (the reply of a record that cannot be converted).
core::JsonValue json_of_text(const std::string& text);

/// A record's own JSON form as a value.
template <class T>
core::JsonValue record_value(const T& record) {
  return json_of_text(core::write_json(record));
}

/// `value` with each of `keys` present, JSON null where the record left it out.
core::JsonValue with_null_keys(core::JsonValue value, std::initializer_list<std::string_view> keys);

/// A worktree record as a reply: every key present, null where unset, except
/// `pr_number` and `pr_url`, which are left out when unset.
core::JsonValue worktree_reply(const engine::git::worktrees::WorktreeInfo& info);

inline Outcome with_value(core::JsonValue value) {
  return std::optional<core::JsonValue>(std::move(value));
}
inline Outcome no_value() {
  return std::optional<core::JsonValue>();
}

/// Runs `job` on the blocking pool and waits for it; the job's own result,
/// or "Task join error: {}" when the pool did not finish it.
template <class F>
Result<std::invoke_result_t<F&>, std::string> pool_job(core::Runtime& runtime, F job) {
  const auto id = engine::git::next_task_id();
  auto future = runtime.submit(std::move(job));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return unexpected(engine::git::task_cancelled_error(id).message);
  } catch (...) {
    return unexpected(engine::git::task_failed_error(id, std::current_exception()).message);
  }
}

/// One engine git operation on the pool, its record as the reply.
template <class F>
Outcome git_record(core::Runtime& runtime, F operation) {
  auto result = engine::git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return with_value(record_value(*result));
}

/// One engine git operation on the pool that answers without data.
template <class F>
Outcome git_done(core::Runtime& runtime, F operation) {
  auto result = engine::git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return no_value();
}

}  // namespace tavrin::cli::daemon
