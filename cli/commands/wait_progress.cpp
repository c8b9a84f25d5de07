#include "cli/commands/wait_progress.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::shared_ptr<WaitProgress> WaitProgress::create(std::optional<std::string> host_id) {
  return std::shared_ptr<WaitProgress>(new WaitProgress(std::move(host_id)));
}

void WaitProgress::set_session_id(const core::Uuid& id) {
  std::lock_guard lock(mutex_);
  state_.session_id = id;
}

void WaitProgress::record_reply(const nlohmann::json& reply) {
  std::optional<std::string> status;
  if (reply.is_object()) {
    auto it = reply.find("status");
    if (it != reply.end() && it->is_string()) status = it->get<std::string>();
  }
  core::JsonValue copy(reply);
  std::lock_guard lock(mutex_);
  state_.last_status = std::move(status);
  state_.last_reply = std::move(copy);
}

WaitProgress::Snapshot WaitProgress::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

WaitProgress::Snapshot WaitProgress::snapshot_for_timeout() const {
  auto copy = snapshot();
  copy.last_status.reset();
  return copy;
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CliError cli_timeout_error(std::string message, const WaitProgress::Snapshot& snapshot) {
  nlohmann::json details = {
      {"host_id", optional_text(snapshot.host_id)},
      {"last_snapshot", snapshot.last_reply ? snapshot.last_reply->get() : nlohmann::json()},
      {"session_id",
       snapshot.session_id ? nlohmann::json(snapshot.session_id->to_string()) : nlohmann::json()},
  };
  return CliError{"timeout", std::move(message), core::JsonValue(std::move(details)), exit_class::kTimeout};
}

Result<void, CliError> emit_heartbeat(const CommandContext& context, std::string_view command,
                                      const WaitProgress& progress) {
  auto snapshot = progress.snapshot();
  nlohmann::json line = {
      {"command", command},
      {"elapsed_ms", elapsed_ms_since(context.start)},
      {"host_id", optional_text(snapshot.host_id)},
      {"id", context.invocation_id.to_string()},
      {"session_id",
       snapshot.session_id ? nlohmann::json(snapshot.session_id->to_string()) : nlohmann::json()},
      {"status", optional_text(snapshot.last_status)},
      {"type", "heartbeat"},
  };
  auto text = core::dump_json(line);
  auto& io = context.io();
  auto lock = io.lock_err();
  // A closed standard error (EBADF) loses the beat; the command goes on.
  if (auto written = io.write_err_locked(text); !written && written.error() != EBADF) {
    return unexpected(CliError::failure("serialization_error", core::os_error_text(written.error())));
  }
  if (auto written = io.write_err_locked("\n"); !written && written.error() != EBADF) {
    return unexpected(CliError::failure("output_error", core::os_error_text(written.error())));
  }
  return {};
}

std::chrono::milliseconds interval_from_env(std::string_view name, std::chrono::seconds default_value) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr || !core::is_valid_utf8(raw)) return default_value;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return default_value;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_value;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return default_value;
    value = value * 10 + digit;
  }
  if (value < 100) return default_value;
  // No upper bound is set, but a century is forever for a command and keeps
  // the clock arithmetic in range.
  constexpr std::uint64_t kCentury = 100ULL * 366 * 24 * 3600 * 1000;
  if (value > kCentury) value = kCentury;
  return std::chrono::milliseconds(static_cast<std::int64_t>(value));
}

Result<void, CliError> attach_wait_outcome(nlohmann::json& result, const core::Uuid& session_id,
                                           const nlohmann::json& final_status) {
  if (!result.is_object()) return unexpected(invalid_response_error("mutation result is not an object"));
  auto status = TAVRIN_TRY_VALUE(status_of_reply(final_status));
  result["wait"] = {
      {"session_id", session_id.to_string()},
      {"snapshot", final_status},
      {"status", status},
  };
  return {};
}

}  // namespace tavrin::cli::commands
