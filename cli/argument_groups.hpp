#pragma once

// Argument sets that several commands embed, each registered as a named
// option group whose name is the group's type name.

#include "cli/command_args.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace tavrin::cli {

/// Adds `--json` ("Emit one pretty-printed JSON document") in the group "OutputArgs".
void augment_output_args(CLI::App& command, OutputArgs& args);

/// Adds the required positional ID and the required `--on DEPENDS_ON`, in the
/// group "OrchDepArgs".
void augment_orch_dep_args(CLI::App& command, OrchDepArgs& args);

/// Adds the required positional INSTANCE_ID, the required `--provider` and
/// `--json`, in the group "InstanceRefArgs".
void augment_instance_ref_args(CLI::App& command, InstanceRefArgs& args);

}  // namespace tavrin::cli
