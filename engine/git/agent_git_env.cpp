#include "engine/git/agent_git_env.hpp"

#include <system_error>

#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

std::vector<std::pair<std::string, std::string>> agent_git_env(const std::filesystem::path& working_dir) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& [name, value] : prompt_free_env()) env.emplace_back(name, value);
  std::error_code ec;
  const std::filesystem::path dir = working_dir.empty() ? std::filesystem::current_path(ec) : working_dir;
  if (auto ssh = batch_ssh_command(dir)) env.emplace_back("GIT_SSH_COMMAND", std::move(*ssh));
  return env;
}

}  // namespace tavrin::engine::git
