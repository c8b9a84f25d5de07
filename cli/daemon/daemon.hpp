#pragma once

// The headless engine daemon behind `tavrin-cli run`.

#include <string>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "core/result.hpp"

namespace tavrin::cli::daemon {

/// Runs the engine daemon for the context's data root until it is told to
/// stop; the error text of a failed start or run otherwise.
Result<void, std::string> run_daemon(const RunArgs& args, const CommandContext& context);

}  // namespace tavrin::cli::daemon
