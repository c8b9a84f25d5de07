#pragma once

// Waiting for a session to settle: poll its lifecycle status on the engine
// until it is ready, failed, stopped, completed or interrupted, bounded by the
// command deadline.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// How the wait treats a lifecycle status.
enum class Settlement { Settled, Polling, Unknown };

/// "ready", "failed", "stopped", "completed" and "interrupted" are settled;
/// "running", "waiting" and "paused" are polled again; anything else is unknown.
Settlement classify_status(std::string_view status);

/// Polls "/assistant/sessions/status" (each read limited to 30 s or what is
/// left) every poll interval until the session settles, recording every reply
/// in `progress`; returns the settled reply's `data`. Sends nothing once the
/// deadline has passed ("CLI deadline expired while waiting for session").
Result<nlohmann::json, CliError> wait_for_session(Instant deadline, const RuntimeClient& client,
                                                  WaitProgress& progress, const core::Uuid& session_id,
                                                  const std::optional<std::string>& host_id);

}  // namespace tavrin::cli::commands
