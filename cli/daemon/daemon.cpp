#include "cli/daemon/daemon.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/analytics_refresh.hpp"
#include "cli/daemon/cli_session_ops.hpp"
#include "cli/daemon/cloud_setup.hpp"
#include "cli/daemon/cloud_state_subscriber.hpp"
#include "cli/daemon/daemon_sinks.hpp"
#include "cli/daemon/engine_lock.hpp"
#include "cli/daemon/host_services.hpp"
#include "cli/daemon/http_api.hpp"
#include "cli/daemon/machine_identity.hpp"
#include "cli/daemon/shutdown.hpp"
#include "cli/daemon/shutdown_signal.hpp"
#include "cli/daemon/startup_repair.hpp"
#include "core/fd_limit.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/host_relay_loop.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/data_root/storage.hpp"
#include "engine/data_root/tavrin_bin.hpp"
#include "engine/dispatchers/composite_sink.hpp"
#include "engine/dispatchers/logging_sink.hpp"
#include "engine/host/telemetry_client.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/schedules/schedule_service.hpp"
#include "engine/sessions/process_health_check.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon";

core::Runtime::Options runtime_options() {
  core::Runtime::Options options;
  // Few sockets and timers: two threads carry them; files and children go to the pool.
  options.io_threads = 2;
  options.blocking_threads = 32;
  return options;
}

std::filesystem::path data_root(const CommandContext& context) {
  if (!context.root.empty()) return context.root;
  auto root = core::storage_root();
  return root ? *root : std::filesystem::path();
}

std::string health_bind_host() {
  const char* value = std::getenv("TAVRIN_HTTP_BIND");
  if (value && core::to_utf8_lossy(value) == value) return value;
  return "127.0.0.1";
}

}  // namespace

Result<void, std::string> run_daemon(const RunArgs& args, const CommandContext& context) {
  (void)core::raise_open_file_limit();  // a socket per agent and client: use all the descriptors allowed
  core::Runtime runtime(runtime_options());
  // First of all, so a failed registration leaves nothing behind and a
  // signal during the start-up is kept for the wait.
  auto signals = SignalWait::install(runtime);
  if (!signals) return unexpected(std::move(signals.error()));

  const auto environment = resolve_cloud_environment(args.environment);

  // Storage.
  const auto root = data_root(context);
  if (root.empty()) {
    auto failure = core::storage_root();
    return unexpected("Failed to initialize storage: " +
                      (failure ? std::string() : failure.error().display()));
  }
  // One engine per data root: the lock comes before anything under the root
  // is written (the settings' migration included), so a refused second engine
  // leaves the running one's files as they are. Only the root itself is made
  // first, to hold the lock file.
  if (auto made = engine::data_root::ensure_data_root(root); !made)
    return unexpected("Failed to initialize storage: " + made.error().display());
  auto engine_lock = EngineLock::acquire(root);
  if (!engine_lock) return unexpected(std::move(engine_lock.error().message));

  auto storage = engine::data_root::open_storage(root);
  if (!storage) return unexpected("Failed to initialize storage: " + storage.error().display());
  log::info(kTarget, "Storage initialized at {}", root.string());

  // Tools directory first on PATH, before any child is started.
  engine::data_root::install_bin_dir_on_path(root);

  // API key, machine identity, cloud configuration.
  auto api_key = load_api_key(environment.name, root);
  const std::string machine_id = load_or_create_machine_id(root);
  log::info(kTarget, "Machine identity ready machine_id={}", machine_id);
  const auto config =
      build_cloud_config({environment, machine_id, api_key, load_stored_cluster(environment.name, root)});

  // Cloud-side objects and the usage-event client.
  auto relay = std::make_shared<engine::cloud::SharedRelayConnection>("cli");
  auto link_state = std::make_shared<engine::cloud::CloudLinkState>();
  link_state->relay_mode = config.api_key.has_value();
  link_state->connection = relay;
  auto encryption = std::make_shared<engine::cloud::EncryptionManager>();
  auto sink = std::make_shared<DaemonRelayEventSink>(link_state, encryption, nullptr);
  auto telemetry = std::make_shared<engine::host::TelemetryClient>(
      engine::host::TelemetryConfig{machine_id, std::string(kClientVersion),
                                    storage->settings.privacy.telemetry_enabled, environment.name});
  telemetry->start();
  telemetry->capture_event("daemon_started", {{"has_api_key", config.api_key.has_value()}});

  // Engine context.
  engine::HostHandles host;
  host.projects_dir = storage->paths.projects;
  host.relay_connection = relay;
  host.encryption_manager = encryption;
  host.sequence_manager = std::make_shared<engine::cloud::SequenceManager>();
  host.runtime = &runtime;
  // Relay first, then the log: an event's push has finished before its line is written.
  auto events =
      std::make_shared<engine::dispatchers::CompositeSink>(std::vector<std::shared_ptr<engine::EventSink>>{
          sink, std::make_shared<engine::dispatchers::LoggingSink>()});
  auto ctx = engine::AppContext::create(engine::ContextConfig{storage->paths, storage->settings}, events,
                                        std::move(host));
  sink->attach_cache(ctx->work_item_cache);

  // Work items, session repair, assistants folder.
  const auto stored = load_work_items(*ctx);
  recover_session_sequences(*ctx);
  stop_orphaned_work_items(*ctx, stored);
  ensure_assistants_dir(root);

  // Host interfaces, loopback server, developer services, terminals.
  auto services = build_session_side(ctx, runtime, telemetry);
  start_loopback_server(services);
  build_developer_services(services);
  if (auto built = build_terminals_and_host_ops(services, machine_id, runtime, ctx->fetch_gate); !built)
    return unexpected(std::move(built.error()));

  // Cloud-state subscriber, the only sender of the stop request.
  auto [shutdown_sender, shutdown_receiver] = core::oneshot<ShutdownSignal>();
  start_cloud_state_subscriber(runtime, CloudStateSubscriber(std::move(shutdown_sender), relay, telemetry),
                               ctx->subscribe_cloud_state());

  // Health server.
  std::optional<HealthServer> health;
  if (args.http_port) {
    auto started = start_health_server(runtime, *args.http_port, health_bind_host(), ctx->work_item_cache,
                                       ctx->subscribe_cloud_state(), true);
    if (started) {
      health = std::move(*started);
      log::info(kTarget, "HTTP health server started port={}", health->port);
    } else {
      log::warn(kTarget, "Failed to start HTTP health server: {}", started.error());
    }
  }

  // Background services. A service logs "started" only once its start has
  // run; one this build does not have says so in its place.
  runtime.spawn(
      [schedules = services.schedules, ctx] { engine::schedules::startup_catch_up(*schedules, *ctx); });
  log::info(kTarget, "Assistant wake service not available in this build");
  auto analytics = AnalyticsRefreshLoop::spawn(services.paths.analytics);
  log::info(kTarget, "Harness update scheduler not available in this build");
  log::info(kTarget, "Auto-adoption scan not available in this build");
  log::info(kTarget, "Plugins service not available in this build");
  log::info(kTarget, "Port inventory service not available in this build");
  log::info(kTarget, "Port forward service not available in this build");
  // Kept only so the process can end it cleanly once `run` is done.
  auto health_check = engine::sessions::spawn_reader_health_check(
      {ctx->process_manager, ctx->work_items, ctx->work_item_cache, ctx->dispatcher, nullptr});
  auto relay_loop = engine::cloud::start_host_relay_loop(ctx);

  // Ready; then wait for a signal or the relay revoking this host.
  log::info(kTarget, "Daemon ready — press Ctrl+C to shut down");
  const auto reason = (*signals)->wait(std::move(shutdown_receiver));
  log::info(kTarget, "Shutdown signal received, cleaning up... signal={}", reason.display());

  // Hand-over.
  if (health) health->cancel();
  analytics->cancel();
  {
    ShutdownWatchdog watchdog(kShutdownBound,
                              [ctx, paths = services.paths] { abandon_shutdown(*ctx, paths); });
    ShutdownInput input;
    input.ctx = ctx;
    input.relay = relay;
    input.paths = services.paths;
    input.cancel_schedule_task = [] {};
    input.relay_loop = std::move(relay_loop);
    input.task_runner = services.task_runner;
    input.task_sink = services.task_sink;
    input.debug_stream = services.debug_stream;
    input.ide_events = services.ide_events;
    input.lsp = services.lsp;
    input.terminals = services.terminals;
    input.agents = engine_process_table(*ctx);
    shutdown_daemon(std::move(input));
    watchdog.finish();
  }
  log::info(kTarget, "Daemon stopped");
  log::flush();

  // The listener goes; the runtime files are gone already.
  if (services.loopback) services.loopback->stop();
  health_check->abort();
  health_check->join();
  analytics.reset();
  runtime.shutdown();
  signals->reset();
  // The process ends right after `run`: a late signal must not turn its exit into a kill.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, SIG_IGN);
  return {};
}

}  // namespace tavrin::cli::daemon
