#pragma once

// The `status` report: the local facts as text ("Tavrin Status" and one line
// per fact) and as the JSON record `StatusInfo`.

#include <nlohmann/json_fwd.hpp>

#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "cli/commands/status_probes.hpp"
#include "core/result.hpp"

namespace tavrin::cli {

/// The `StatusInfo` record of the probes.
nlohmann::json status_info(const commands::StatusProbes& probes);

/// The text report of the probes.
std::string render_status_text(const commands::StatusProbes& probes);

/// The body of `status`.
Result<commands::CommandOutput, commands::CliError> run_status(const CommandContext& context);

}  // namespace tavrin::cli
