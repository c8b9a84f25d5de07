#include "adapters/noninteractive_git_env.hpp"

#include <cstdlib>

namespace tavrin::adapters {

namespace {

void set_prompt_free(core::SpawnOptions& command) {
  command.env_set("GIT_TERMINAL_PROMPT", "0");
  command.env_set("GIT_ASKPASS", "");
  command.env_set("GCM_INTERACTIVE", "never");
  command.env_set("GIT_EDITOR", "true");
  command.env_set("GIT_SEQUENCE_EDITOR", "true");
}

}  // namespace

void apply_noninteractive_git_env(core::SpawnOptions& command, const std::string& working_dir,
                                  bool skip_ssh) {
  set_prompt_free(command);
  if (skip_ssh || std::getenv("GIT_SSH_COMMAND") || std::getenv("GIT_SSH")) return;
  core::SpawnOptions probe("git", {"config", "--get", "core.sshCommand"});
  set_prompt_free(probe);
  if (!working_dir.empty()) probe.working_directory = working_dir;
  probe.stdin_mode = core::Stdio::Null;
  probe.stdout_mode = core::Stdio::Null;
  probe.stderr_mode = core::Stdio::Null;
  bool configured = false;
  if (auto child = core::spawn(probe)) {
    if (auto status = child->wait(); status && status->success()) configured = true;
  }
  if (!configured) command.env_set("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
}

}  // namespace tavrin::adapters
