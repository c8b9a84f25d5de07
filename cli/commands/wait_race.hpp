#pragma once

// A waiting command runs its work beside a heartbeat schedule and its
// deadline; whichever decides first ends the command. The work runs on the
// calling thread; a timer thread writes the heartbeats and, when the deadline
// passes first, cancels the work's requests and sleeps through the token.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_context.hpp"
#include "cli/commands/cancel_token.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

using RaceWork = std::function<Result<nlohmann::json, CliError>()>;

/// Runs `work` until it returns, writing a heartbeat line (`emit_heartbeat`
/// with `command`) one period after the start and every period after that
/// (period from TAVRIN_CLI_HEARTBEAT_INTERVAL_MS, 15 s by default; missed beats
/// are skipped). When `deadline` passes first the command fails with timeout
/// `deadline_message` built from a progress snapshot and `cancel` is
/// cancelled; a failed heartbeat write ends it with that error likewise.
Result<nlohmann::json, CliError> run_wait_race(const CommandContext& context, std::string_view command,
                                               const WaitProgress& progress, Instant deadline,
                                               CancelToken& cancel, const RaceWork& work,
                                               std::string_view deadline_message = "CLI deadline expired");

}  // namespace tavrin::cli::commands
