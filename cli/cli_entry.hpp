#pragma once

// One invocation of `tavrin-cli`, from its arguments to its exit status.

#include <string>
#include <vector>

#include "cli/command_context.hpp"

namespace tavrin::cli {

/// Parses `args` (without the program name), resolves the data root (`--root`,
/// then `TAVRIN_ROOT`, then ~/.tavrin; made absolute and exported as
/// `TAVRIN_ROOT` so the daemon and every child see it), runs the command and
/// prints its outcome. Returns the exit status.
int run_cli(const std::vector<std::string>& args, OutputStreams& streams = process_streams());

}  // namespace tavrin::cli
