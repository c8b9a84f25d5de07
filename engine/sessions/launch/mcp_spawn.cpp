#include "engine/sessions/launch/mcp_spawn.hpp"

#include "core/app_config.hpp"
#include "core/log.hpp"
#include "core/token.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_config/sidecar_args.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";

// Computer use is offered only when every check passes, in this order.
bool computer_use_allowed(AppContext& ctx, const core::WorkItemFull& work_item, const McpSpawnInput& input) {
  if (std::holds_alternative<core::SpecInterviewKind>(work_item.kind)) return false;
  const std::filesystem::path config_file = ctx.storage_paths().config_file;
  if (config_file.empty()) return false;
  auto config = core::load_app_config(config_file);
  if (!config || !config->computer_use.enabled) return false;
  return input.computer_use_ready && input.computer_use_ready();
}

}  // namespace

void revoke_mcp_registrations(const McpRegistries& registries, const core::Uuid& session_id) {
  if (registries.capabilities) registries.capabilities->revoke_work_item(session_id);
  if (registries.bootstraps) registries.bootstraps->revoke_work_item(session_id);
  if (registries.ready) registries.ready->remove_work_item(session_id);
}

std::optional<McpSpawnConfig> prepare_mcp_spawn(AppContext& ctx, const McpRegistries& registries,
                                                std::uint16_t port, const core::WorkItemFull& work_item,
                                                const McpSpawnInput& input) {
  if (port == 0) {
    log::warn(kTarget, "MCP HTTP server not running, permissions will not be routed");
    return std::nullopt;
  }
  if (!input.helper || !registries.bootstraps) return std::nullopt;

  const std::string helper = input.helper->string();
  const std::string session_id = work_item.id.to_string();
  std::optional<std::string> assistant_id;
  if (const auto* assistant = std::get_if<core::AssistantKind>(&work_item.kind))
    assistant_id = assistant->assistant_id;
  const bool computer_use = computer_use_allowed(ctx, work_item, input);

  std::string bootstrap;
  std::string secret;
  if (input.registry_made_secret) {
    std::tie(bootstrap, secret) =
        registries.bootstraps->issue_with_restart_secret(work_item.id, assistant_id);
  } else {
    secret = core::random_token();
    bootstrap = registries.bootstraps->issue(work_item.id, assistant_id, secret, /*strict=*/false);
  }
  const std::pair<std::string, std::string> secret_env{std::string(mcp_config::kRestartSecretEnv), secret};

  mcp_config::SidecarLaunch launch;
  launch.port = port;
  launch.project_path = work_item.working_directory;
  launch.session_id = session_id;
  launch.assistant_id = assistant_id;
  launch.triggering_user_id = work_item.triggering_user_id;
  launch.triggering_user_name = work_item.triggering_user_name;
  launch.bootstrap = bootstrap;
  launch.enable_session_title_tool = input.enable_session_title_tool;
  launch.enable_computer_use = computer_use;
  std::vector<std::string> args = mcp_config::build_mcp_sidecar_args(launch);

  McpSpawnConfig config;
  config.helper_command = helper;
  config.session_id = session_id;
  config.port = port;
  if (input.write_file) {
    const std::filesystem::path path =
        mcp_config::mcp_spawn_config_path(ctx.storage_paths().root, session_id);
    if (auto written =
            mcp_config::write_mcp_spawn_config(path, helper, args, secret_env, input.extra_servers);
        !written) {
      log::warn(kTarget, "Failed to write MCP spawn config: {}", written.error());
      revoke_mcp_registrations(registries, work_item.id);
      return std::nullopt;
    }
    config.config_file = path;
  } else {
    config.restart_secret_env = secret_env;
  }
  config.args = std::move(args);
  return config;
}

}  // namespace tavrin::engine::sessions::launch
