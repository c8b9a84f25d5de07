#pragma once

// The connect step of every engine-facing command: probe the engine of the
// data root, remember its host id, load the operator credential.

#include <filesystem>
#include <string_view>

#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"

namespace tavrin::cli {

/// Probes the engine of the context's data root, stores its host id in the
/// context and loads the operator client; the first failure mapped to a
/// command error (no engine: runtime_not_running, exit class 3). No deadline.
Result<commands::RuntimeClient, commands::CliError> connect_runtime(CommandContext& context);

/// As `connect_runtime`, bounded by the command deadline when one applies: a
/// deadline already passed, or passing during the probe, or a probe time-out
/// gives timeout "CLI deadline expired during runtime discovery".
Result<commands::RuntimeClient, commands::CliError> connect_runtime_by_deadline(
    CommandContext& context, const commands::CommandBudget& budget,
    const commands::WaitProgress::Snapshot& details);

/// The credential step: reads and trims `mcp-auth` and builds the client. Auth
/// "{} is missing for a reachable runtime", "operator credential is empty",
/// "operator credential is invalid", or Discovery "cannot read {}: {}".
Result<commands::RuntimeClient, commands::RuntimeError> load_operator_client(
    const commands::RuntimeEndpoint& endpoint, const std::filesystem::path& auth_path);

/// A failed request of the stop command as an unverified stop that keeps the
/// failure's code, details and exit class; a time-out becomes the timeout
/// error "{deadline label}: {wrapped message}" with the progress as details.
commands::CliError wrap_stop_request_failure(const commands::RuntimeError& error,
                                             std::string_view failure_label, std::string_view deadline_label,
                                             const commands::WaitProgress& progress);

}  // namespace tavrin::cli
