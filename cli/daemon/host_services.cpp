#include "cli/daemon/host_services.hpp"

#include "cli/daemon/cli_session_ops.hpp"
#include "cli/daemon/cli_user_token_provider.hpp"
#include "cli/daemon/daemon_sinks.hpp"
#include "cli/daemon/host_ops/cli_session_event_sink.hpp"
#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/debug/debug_adapter_catalogue.hpp"
#include "engine/debug/debug_stream_sink.hpp"
#include "engine/host_ops/engine_host_ops.hpp"
#include "engine/lsp/ide_event_publisher.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/managed_tools/managed_install.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/projects/worktree_trash_sweep.hpp"
#include "engine/schedules/schedule_service.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/tasks/task_runner.hpp"
#include "engine/terminal/terminal_manager.hpp"
#include "engine/terminal/terminal_persistence.hpp"
#include "engine/worktrees/git_worktree_operations.hpp"

namespace tavrin::cli::daemon {

namespace {
constexpr std::string_view kTarget = "tavrin::daemon";
}

HostServices build_session_side(const std::shared_ptr<engine::AppContext>& ctx, core::Runtime& runtime,
                                std::shared_ptr<engine::host::TelemetryService> usage_events) {
  HostServices services;
  services.paths = ctx->storage_paths();
  services.session_events = std::make_shared<CliSessionEventSink>();

  services.schedules = std::make_shared<engine::schedules::ScheduleService>();
  services.schedules->reload_schedules(services.paths.schedules_file);

  // What an earlier run moved to the trash is purged in the background.
  engine::projects::start_worktree_trash_startup_sweep(ctx->projects_dir);

  engine::mcp_http_server::ServerHost host;
  host.runtime = &runtime;
  host.without_window = true;
  host.worktrees = std::make_shared<engine::worktrees::GitWorktreeOperations>();
  host.usage_events = std::move(usage_events);
  host.ui_notifier = std::make_shared<CliMcpHandler>();
  services.server = engine::mcp_http_server::make_server_context(ctx, std::move(host));

  services.session_ops = std::make_shared<CliSessionOps>(services.session_events, services.server);
  services.server->session_control->publish_session_ops(services.session_ops);
  return services;
}

void start_loopback_server(HostServices& services) {
  engine::mcp_http_server::ServerOptions options;
  options.port = 0;  // the `port` option of `run` is not consulted
  auto started = engine::mcp_http_server::McpHttpServer::start(services.server, options);
  if (!started) {
    log::warn(kTarget, "Failed to start MCP HTTP server: {}", started.error());
    return;
  }
  services.loopback = std::move(*started);
  services.mcp_port = services.loopback->port();
  log::info(kTarget, "MCP HTTP server started port={}", *services.mcp_port);
}

void build_developer_services(HostServices& services) {
  // Remote watchers are reached through the relay link, which this build does not have.
  services.ide_events = std::make_shared<engine::lsp::IdeEventPublisher>(nullptr);

  services.lsp_sink = std::make_shared<CliLspSink>(services.ide_events);
  services.lsp = std::make_shared<engine::lsp::LspService>(services.lsp_sink, services.paths.root);
  log::info(kTarget, "LSP service not available in this build");

  services.task_sink = std::make_shared<CliTaskSink>(services.ide_events);
  services.task_runner = std::make_shared<engine::tasks::TaskRunner>(services.task_sink);
  log::info(kTarget, "Task runner not available in this build");

  services.debug_stream = std::make_shared<engine::debug::DebugStreamSink>();
  if (auto root = debug_install_root(services.lsp->folder())) {
    services.debug_adapters = std::make_shared<engine::managed_tools::ManagedInstall>(
        *root, engine::debug::managed_debug_adapters(), engine::debug::kDebugAdaptersDownloadTimeout);
  }
  log::info(kTarget, "Debug service not available in this build");
}

std::optional<std::filesystem::path> debug_install_root(const std::filesystem::path& lsp_folder) {
  // "/" has no parent of its own: `parent_path` gives it back unchanged.
  auto up = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    auto parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    return parent;
  };
  auto first = up(lsp_folder);
  if (!first) return std::nullopt;
  auto second = up(*first);
  if (!second) return std::nullopt;
  return *second / "cache" / "debug";
}

Result<void, std::string> build_terminals_and_host_ops(HostServices& services, const std::string& machine_id,
                                                       core::Runtime& runtime,
                                                       std::shared_ptr<engine::git::FetchGate> fetch_gate) {
  auto persistence = engine::terminal::TerminalPersistence::open(services.paths.root, "cli:" + machine_id);
  if (!persistence) return unexpected(std::move(persistence.error()));
  services.terminals = engine::terminal::TerminalManager::start(std::move(*persistence));

  services.host_ops = std::make_shared<engine::host_ops::EngineHostOps>(
      runtime, std::move(fetch_gate), services.server->app->harness_registry);
  services.token_provider = std::make_shared<CliUserTokenProvider>();
  return {};
}

}  // namespace tavrin::cli::daemon
