#pragma once

// What a waiting command has learned so far (host, session, last status and
// reply), shared between its work, its heartbeat lines and its deadline
// errors; the heartbeat line itself; and the interval settings.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// The pause between two status reads of a session wait.
inline constexpr std::string_view kPollIntervalVar = "TAVRIN_CLI_POLL_INTERVAL_MS";
inline constexpr std::chrono::seconds kDefaultPollInterval{2};
/// The period of heartbeat lines while a command waits.
inline constexpr std::string_view kHeartbeatIntervalVar = "TAVRIN_CLI_HEARTBEAT_INTERVAL_MS";
inline constexpr std::chrono::seconds kDefaultHeartbeatInterval{15};

class WaitProgress {
 public:
  /// A copy of the record at one moment.
  struct Snapshot {
    std::optional<std::string> host_id;
    std::optional<core::Uuid> session_id;
    std::optional<std::string> last_status;
    std::optional<core::JsonValue> last_reply;
  };

  /// A record holding only the host the command acts on.
  static std::shared_ptr<WaitProgress> create(std::optional<std::string> host_id);

  void set_session_id(const core::Uuid& id);
  /// Keeps a copy of the reply and its string `status` (cleared when it has none).
  void record_reply(const nlohmann::json& reply);
  Snapshot snapshot() const;
  /// As `snapshot`, without the last status: the details of a deadline error.
  Snapshot snapshot_for_timeout() const;

 private:
  explicit WaitProgress(std::optional<std::string> host_id) { state_.host_id = std::move(host_id); }

  mutable std::mutex mutex_;
  Snapshot state_;
};

/// The timeout error of a command phase (messages begin "CLI deadline
/// expired"): code "timeout", exit class 6, details `session_id`, `host_id` and
/// `last_snapshot` of the snapshot, null where empty.
CliError cli_timeout_error(std::string message, const WaitProgress::Snapshot& snapshot);

/// Writes one heartbeat line to standard error: the compact JSON object
/// `{command, elapsed_ms, host_id, id, session_id, status, type: "heartbeat"}`
/// and a newline. A closed standard error loses the line silently; other write
/// failures are serialization_error (the line) or output_error (the newline).
Result<void, CliError> emit_heartbeat(const CommandContext& context, std::string_view command,
                                      const WaitProgress& progress);

/// The interval in a variable of whole milliseconds: the default when it is
/// unset, not an unsigned decimal (one leading '+' allowed) or below 100.
std::chrono::milliseconds interval_from_env(std::string_view name, std::chrono::seconds default_value);

/// Sets the member `wait` of an object result to `{session_id, snapshot,
/// status}`; invalid_response when the result is no object or the final status
/// data lacks a string `status`.
Result<void, CliError> attach_wait_outcome(nlohmann::json& result, const core::Uuid& session_id,
                                           const nlohmann::json& final_status);

/// Whole milliseconds from `start` to now (0 when the clock reads earlier).
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace tavrin::cli::commands
