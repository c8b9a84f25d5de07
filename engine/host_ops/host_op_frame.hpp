#pragma once

// The shape every host operation shares: arguments checked first, the
// engine's blocking work run as one job on the runtime's blocking pool, then
// its record turned into the reply. A job the pool never finished (dropped at
// shutdown, or one that threw) is "Task join error: {}"; the engine's error
// texts pass through unchanged so the relay can classify them.

#include <exception>
#include <future>
#include <initializer_list>
#include <optional>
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

namespace tavrin::engine::host_ops {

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
core::JsonValue worktree_reply(const git::worktrees::WorktreeInfo& info);

inline HostOpResult with_value(core::JsonValue value) {
  return std::optional<core::JsonValue>(std::move(value));
}
inline HostOpResult no_value() {
  return std::optional<core::JsonValue>();
}

/// A view of the text, when there is one.
inline std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

/// Runs `job` on the blocking pool and waits for it; the job's own result,
/// or "Task join error: {}" when the pool did not finish it.
template <class F>
Result<std::invoke_result_t<F&>, std::string> pool_job(core::Runtime& runtime, F job) {
  const auto id = git::next_task_id();
  auto future = runtime.submit(std::move(job));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return unexpected(git::task_cancelled_error(id).message);
  } catch (...) {
    return unexpected(git::task_failed_error(id, std::current_exception()).message);
  }
}

/// One engine git operation on the pool, its record as the reply.
template <class F>
HostOpResult git_record(core::Runtime& runtime, F operation) {
  auto result = git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return with_value(record_value(*result));
}

/// One engine git operation on the pool that answers without data.
template <class F>
HostOpResult git_done(core::Runtime& runtime, F operation) {
  auto result = git::run_git_operation(runtime, std::move(operation));
  if (!result) return unexpected(std::move(result.error().message));
  return no_value();
}

}  // namespace tavrin::engine::host_ops
