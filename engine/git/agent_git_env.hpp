#pragma once

// Agents run git themselves; a git that stops to ask for a password, an
// editor or a host key would hang the agent's turn with nobody to answer. The
// engine knows how to keep git from asking (its command builder) and hands
// the result to the adapters that start agents.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::engine::git {

/// The variables to set in an agent's environment, in order: the builder's
/// prompt-free environment (`prompt_free_env`), then
/// GIT_SSH_COMMAND="ssh -o BatchMode=yes" when `batch_ssh_command` gives it
/// for `working_dir` (the engine's own folder when empty). Never fails.
std::vector<std::pair<std::string, std::string>> agent_git_env(const std::filesystem::path& working_dir);

}  // namespace tavrin::engine::git
