#include "cli/daemon/cli_session_ops.hpp"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/app_context.hpp"
#include "engine/git/baseline_probe.hpp"
#include "engine/host_ops/slash_commands.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/message_attachments.hpp"

namespace tavrin::cli::daemon {

namespace {

using engine::sessions::MessageInputs;
using engine::sessions::SessionServiceError;

// The session side asks for the baseline through its own interface; git answers it.
class GitBaseline final : public engine::sessions::launch::GitBaselineProbe {
 public:
  std::optional<engine::sessions::launch::GitBaseline> probe(const std::filesystem::path& dir) override {
    engine::sessions::launch::GitBaseline baseline;
    baseline.base_commit_sha = git_.base_commit(dir);
    if (!baseline.base_commit_sha) return std::nullopt;
    baseline.untracked_files = git_.untracked_files(dir);
    return baseline;
  }

 private:
  engine::git::GitCliBaselineProbe git_;
};

}  // namespace

Result<void, SessionServiceError> check_message_entries(const MessageInputs& inputs) {
  return engine::sessions::check_message_entry_cap(inputs.attachments, inputs.context_items);
}

namespace {

// The launches' services: the loopback server's registries and its port,
// read at each launch since the server starts after these operations exist.
engine::sessions::launch::LifecycleServices lifecycle_services(
    const std::shared_ptr<engine::mcp_http_server::ServerContext>& server) {
  engine::sessions::launch::LifecycleServices services;
  if (!server) return services;
  services.mcp = {server->capabilities, server->bootstraps, server->ready};
  services.loopback_port = [paths = server->app->paths] {
    auto text = core::read_file(paths->mcp_port_file);
    if (!text) return std::uint16_t{0};
    try {
      return static_cast<std::uint16_t>(std::stoul(std::string(core::trim(*text))));
    } catch (...) {
      return std::uint16_t{0};
    }
  };
  return services;
}

engine::sessions::SessionServiceHooks service_hooks(
    const std::shared_ptr<engine::mcp_http_server::ServerContext>& server) {
  engine::sessions::SessionServiceHooks hooks;
  if (!server) return hooks;
  hooks.mcp = {server->capabilities, server->bootstraps, server->ready};
  return hooks;
}

}  // namespace

CliSessionOps::CliSessionOps(std::shared_ptr<engine::sessions::launch::SessionEventSink> events,
                             std::shared_ptr<engine::mcp_http_server::ServerContext> server)
    : LifecycleSessionOps(server ? server->app : nullptr, lifecycle_services(server), service_hooks(server),
                          std::move(events), std::make_shared<GitBaseline>()) {}

CliSessionOps::~CliSessionOps() = default;

std::optional<nlohmann::json> CliSessionOps::seed_model_cache(const std::string& agent_id) {
  auto models = engine::agents::read_models_cache(agent_id);
  if (models.empty()) return std::nullopt;
  return nlohmann::json::parse(core::write_json(models));
}

nlohmann::json CliSessionOps::discover_slash_commands(const std::string& project_folder) {
  auto custom =
      engine::host_ops::custom_slash_command_descriptions(project_folder, core::home_dir_from_env());
  auto commands = nlohmann::json::array();
  for (const auto& [name, description] : engine::host_ops::builtin_slash_commands()) {
    commands.push_back({{"name", name}, {"description", description}});
    custom.erase(name);  // a built-in keeps its own description
  }
  for (const auto& [name, description] : custom)
    commands.push_back({{"name", name}, {"description", description}});
  return commands;
}

std::optional<std::string> CliSessionOps::frontmatter_description(const std::string& text) {
  return engine::host_ops::extract_frontmatter_description(text);
}

std::vector<engine::sessions::SlashCommandInfo> CliSessionOps::describe_slash_commands(
    const std::vector<std::string>& names, const std::filesystem::path& working_dir) {
  return engine::host_ops::describe_slash_commands(names, working_dir,
                                                   engine::host_ops::home_from_environment());
}

}  // namespace tavrin::cli::daemon
