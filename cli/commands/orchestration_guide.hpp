#pragma once

// `guide orchestration`: the bundled guide for whoever coordinates
// orchestration through the command line. Needs no engine.

#include <string>

#include "cli/commands/command_output.hpp"

namespace tavrin::cli::commands {

/// The guide with the program version filled in: as text, and as the object
/// `{markdown, name: "orchestration", version}`.
CommandOutput orchestration_guide();

/// The guide's Markdown for a given version.
std::string orchestration_guide_markdown(std::string_view version);

}  // namespace tavrin::cli::commands
