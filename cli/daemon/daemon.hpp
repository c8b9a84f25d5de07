#pragma once

// The headless engine daemon behind `tavrin-cli run`: it opens the data
// root, resolves the cloud environment, the API key and the machine identity,
// builds the engine context with the daemon's own host objects, repairs what
// an earlier run left live, starts the loopback server, the optional health
// server and the background services, and then waits for Ctrl+C, SIGTERM,
// SIGHUP or a revocation by the relay, after which it stops everything in a
// fixed order.

#include <chrono>
#include <string>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "core/result.hpp"

namespace tavrin::cli::daemon {

/// The overall bound of the ordered shutdown: past it, the remaining agents
/// are killed, the runtime files removed and the process ends with status 1.
inline constexpr std::chrono::seconds kShutdownBound{30};

/// Runs the engine daemon for the context's data root until it is told to
/// stop; the error text of a start-up that cannot go on otherwise.
Result<void, std::string> run_daemon(const RunArgs& args, const CommandContext& context);

}  // namespace tavrin::cli::daemon
