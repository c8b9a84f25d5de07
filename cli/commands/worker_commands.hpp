#pragma once

// The `worker` command group: orchestration workers are ordinary engine
// sessions created for one task of a run. start, show, read, stop and retry
// (the engine keeps the run, task, parent and attempt lineage of a retry).

#include <nlohmann/json_fwd.hpp>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/session_requests.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// Runs the parsed `worker` subcommand.
Result<CommandOutput, CliError> worker_command(const ParsedCommand& parsed, CommandContext& context);

Result<CommandOutput, CliError> run_worker_start(const WorkerStartArgs& args, CommandContext& context);
Result<CommandOutput, CliError> run_worker_show(const WorkerShowArgs& args, CommandContext& context);
Result<CommandOutput, CliError> run_worker_read(const WorkerReadArgs& args, CommandContext& context);
Result<CommandOutput, CliError> run_worker_stop(const WorkerStopArgs& args, CommandContext& context);
Result<CommandOutput, CliError> run_worker_retry(const WorkerRetryArgs& args, CommandContext& context);

/// The creation step of `worker start`: the create request (120 s cap), the
/// new worker's id checked and recorded, and the optional wait.
Result<nlohmann::json, CliError> create_worker(const RuntimeClient& client, WaitProgress& progress,
                                               const RequestTiming& timing, const nlohmann::json& body,
                                               const std::optional<std::string>& host_id);

/// The retry: the source session's agent (30 s status read), then the create
/// request with `retry_of_session_id`, then the optional wait.
Result<nlohmann::json, CliError> retry_worker(const RuntimeClient& client, WaitProgress& progress,
                                              const RequestTiming& timing, const core::Uuid& source,
                                              bool stop_prior, const std::optional<core::Uuid>& owner);

}  // namespace tavrin::cli::commands
