#pragma once

// Agents run git themselves; a git that stops to ask for a password, an
// editor or a host key would hang the agent's turn with nobody to answer.

#include <string>

#include "core/process.hpp"

namespace tavrin::adapters {

/// Sets GIT_TERMINAL_PROMPT=0, GIT_ASKPASS="", GCM_INTERACTIVE=never,
/// GIT_EDITOR=true and GIT_SEQUENCE_EDITOR=true on `command`. Then, unless
/// `skip_ssh`, when this process's environment sets neither GIT_SSH_COMMAND
/// nor GIT_SSH (an empty value counts as set) and `git config --get
/// core.sshCommand` in `working_dir` does not succeed, also
/// GIT_SSH_COMMAND="ssh -o BatchMode=yes". Never fails.
void apply_noninteractive_git_env(core::SpawnOptions& command, const std::string& working_dir,
                                  bool skip_ssh = false);

}  // namespace tavrin::adapters
