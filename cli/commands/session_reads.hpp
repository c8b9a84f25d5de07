#pragma once

// Reading session state from the engine: one session's status, the list of
// all sessions (checked so that a partial list fails loudly), the events
// request, and resolving a typed session reference (a full UUID, or a unique
// prefix of a local session's id) into a session id.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/node.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// A member whose presence matters apart from its value: a present key may hold null.
template <class T>
struct Keyed {
  bool present = false;
  std::optional<T> value;
};

/// One row of the engine's session list.
struct RuntimeSessionRow {
  std::string session_id;
  std::string name;
  std::string status;
  std::optional<std::string> agent_id;
  Keyed<std::string> working_directory;
  std::optional<core::SystemTime> created_at;
  Keyed<core::SystemTime> started_at;
  Keyed<core::SystemTime> completed_at;
  std::optional<bool> archived;
  std::optional<std::string> kind;
  std::optional<std::string> workflow_name;
};

/// The caller identity an agent-side request carries; the command line never sets it.
struct CallerIdentity {
  core::Uuid session_id;
  std::optional<std::string> assistant_id;
};

/// The body of "/assistant/sessions/events".
struct SessionEventsRequest {
  core::Uuid work_item_id;
  std::optional<std::uint64_t> before_offset;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> host_id;
  std::optional<CallerIdentity> caller;
};

/// The `data` of the status reply for the session (any JSON value), or the
/// post's failure; InvalidResponse "runtime success response does not
/// contain data" when the reply has no `data`.
Result<nlohmann::json, RuntimeError> read_session_status(const RuntimeClient& client,
                                                         std::chrono::nanoseconds limit,
                                                         const core::Uuid& session_id,
                                                         const std::optional<std::string>& host_id);

/// Every session of the engine, in the order received; InvalidResponse when
/// the reply is incomplete, undecodable or its `total` disagrees.
Result<std::vector<RuntimeSessionRow>, RuntimeError> list_sessions(const RuntimeClient& client,
                                                                   std::chrono::nanoseconds limit);

/// Decodes the list reply's `data` (`{sessions, total}` or the two-element
/// array form); the error is the decoder's message.
Result<std::pair<std::vector<RuntimeSessionRow>, std::uint64_t>, core::ReadError> decode_session_list(
    const nlohmann::json& data);

/// The events request as a JSON object (absent members left out).
nlohmann::json encode_events_request(const SessionEventsRequest& request);

/// With a host id: the reference must be a full UUID ("remote session ID").
/// Without: a full UUID, or a prefix resolved against the session list read
/// within 30 s (or what is left of the deadline).
Result<core::Uuid, CliError> resolve_session_reference(std::string_view reference,
                                                       const std::optional<std::string>& host_id,
                                                       std::optional<Instant> deadline,
                                                       const RuntimeClient& client,
                                                       const WaitProgress::Snapshot& details);

/// A full UUID at once, or the one session whose id begins with the trimmed
/// reference (ASCII case ignored): not_found (exit 5) for none, usage (exit 2)
/// when ambiguous or empty.
Result<core::Uuid, CliError> resolve_session_prefix(std::string_view reference,
                                                    std::chrono::nanoseconds limit,
                                                    const RuntimeClient& client,
                                                    const WaitProgress::Snapshot& details);

}  // namespace tavrin::cli::commands
