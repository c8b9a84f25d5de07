#include "engine/app_context.hpp"

#include <cstdlib>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/agents/auth_status_cache.hpp"
#include "engine/agents/handshake_cache.hpp"
#include "engine/agents/provider_usage_cache.hpp"
#include "engine/cloud/client_connection.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/process_boot_id.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/data_root/boot_cleanups.hpp"
#include "engine/delegation/delegation_inbox_service.hpp"
#include "engine/forge/forge_service.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/github_hub/github_hub_service.hpp"
#include "engine/harnesses/codex_update_service.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/harness_secret_store.hpp"
#include "engine/harnesses/harness_update_service.hpp"
#include "engine/harnesses/installed_harness_registration.hpp"
#include "engine/host/diagnostics_service.hpp"
#include "engine/host/keep_awake_service.hpp"
#include "engine/host/port_inventory_service.hpp"
#include "engine/orchestration/orchestration_service.hpp"
#include "engine/plugins/plugin_service.hpp"
#include "engine/port_forward/port_forward_service.hpp"
#include "engine/presentation/session_digest_transport.hpp"
#include "engine/schedules/routine_runs.hpp"
#include "engine/schedules/schedule_run_store.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/attachment_uploads.hpp"
#include "engine/sessions/create_session_idempotency.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/sessions/session_write_coordinator.hpp"
#include "engine/task_providers/task_provider_service.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::app_context";

[[noreturn]] void fatal(std::string_view message) {
  log::error(kTarget, "{}", message);
  log::flush();
  std::abort();
}

// The daemon's relay connection says "cli"; a lock held for writing reads as
// the desktop (no waiting at construction).
bool read_is_cli(const std::shared_ptr<cloud::SharedRelayConnection>& relay) {
  if (!relay) return false;
  auto permit = relay->lock->try_read();
  if (!permit) return false;
  return relay->connection.host_type() == "cli";
}

std::uint64_t construction_time_ms() {
  const auto ms = core::now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

AppContext::AppContext(Private, bool cli) : is_cli(cli) {}

AppContext::~AppContext() = default;

std::shared_ptr<AppContext> AppContext::create(ContextConfig config, std::shared_ptr<EventSink> sink,
                                               HostHandles host) {
  // Which host builds us.
  auto ctx = std::make_shared<AppContext>(Private{}, read_is_cli(host.relay_connection));
  ctx->runtime_ = host.runtime;
  const core::StoragePaths& paths = config.paths;
  const std::filesystem::path& root = paths.root;

  // The harness registry, early bookkeeping, the stores, the cache and the
  // events broadcast. The first receiver is dropped at once: a notice sent
  // before anybody subscribes is lost.
  ctx->harness_registry = host.harness_registry ? std::move(host.harness_registry)
                                                : std::make_shared<adapters::HarnessRegistry>();
  ctx->session_outlines = std::make_shared<engine::sessions::SessionOutlineRegistries>();
  ctx->session_log = std::make_shared<engine::sessions::SessionLogServices>();
  ctx->session_log->outlines = ctx->session_outlines;
  ctx->work_items = std::make_shared<engine::work_items::WorkItemRepository>(paths.work_items);
  ctx->schedule_runs = std::make_shared<engine::schedules::ScheduleRunStore>(paths.schedule_runs);
  ctx->work_item_cache = std::make_shared<engine::work_items::WorkItemCache>();
  {
    auto [sender, receiver] = core::broadcast<StateNotice>(kEventsCapacity);
    ctx->events = std::move(sender);
  }
  {
    auto [sender, receiver] = core::broadcast<cloud::CloudStateEvent>(cloud::kCloudStateCapacity);
    ctx->cloud_state = std::move(sender);
  }
  {
    auto [sender, receiver] = core::broadcast<engine::harnesses::HarnessInventoryMessage>(
        engine::harnesses::kHarnessInventoryCapacity);
    ctx->harness_inventory = std::move(sender);
  }
  // Facts about agents, kept for a short while in this process only.
  ctx->handshake_cache = std::make_shared<engine::agents::HandshakeCache>();
  ctx->auth_status_cache = std::make_shared<engine::agents::AuthStatusCache>();
  {
    std::weak_ptr<AppContext> weak = ctx;
    ctx->provider_usage_cache = std::make_shared<engine::agents::ProviderUsageCache>(
        [weak](cloud::CloudStateEvent event) {
          if (auto context = weak.lock()) context->send_cloud_state(std::move(event));
        },
        ctx->auth_status_cache, ctx->harness_registry);
  }

  // The event bus with its first two observers.
  Dispatcher::Options dispatcher_options;
  dispatcher_options.runtime = host.runtime;
  dispatcher_options.harnesses = [registry = ctx->harness_registry](std::string_view agent_id) {
    return registry->adapter_family(agent_id);
  };
  ctx->dispatcher = std::make_shared<Dispatcher>(
      std::move(sink), DispatcherState{ctx->work_item_cache, ctx->events}, std::move(dispatcher_options));
  ctx->outstanding_wakes = std::make_shared<assistants::OutstandingWakes>();
  ctx->dispatcher->outstanding_wakes.set(ctx->outstanding_wakes);
  ctx->dispatcher->routine_runs.set(
      std::make_shared<engine::schedules::RoutineRunObserver>(ctx->schedule_runs, host.runtime));

  // Paths outside the lock.
  ctx->paths = std::make_shared<const core::StoragePaths>(paths);

  // Keep-awake, reconciled once for the settings, and the process manager that drives it.
  auto backend = host.keep_awake_backend ? host.keep_awake_backend
                                         : std::make_shared<engine::host::RecordingKeepAwakeBackend>();
  ctx->keep_awake = std::make_shared<engine::host::KeepAwakeService>(
      backend, engine::host::KeepAwakeSettings{config.settings.keep_awake.enabled,
                                               config.settings.keep_awake.only_when_sessions_running});
  ctx->keep_awake->reconcile(0);
  ctx->process_manager = std::make_shared<engine::sessions::ProcessManager>(ctx->keep_awake);
  ctx->attachment_uploads = std::make_shared<engine::sessions::AttachmentUploadRegistry>();

  // Delegation and orchestration.
  ctx->delegation_inbox = std::make_shared<engine::delegation::DelegationInboxService>(root);
  ctx->delegation_remote = std::make_shared<engine::delegation::DelegationRemoteService>(root);
  if (!ctx->delegation_inbox->bind_remote(ctx->delegation_remote)) {
    log::warn(kTarget, "delegation remote service was already bound to the inbox");
  }
  ctx->orchestration = std::make_shared<orchestration::OrchestrationService>(root, ctx->delegation_inbox,
                                                                             ctx->work_item_cache);

  ctx->agent_pids_dir = root / "run" / "agent-pids";
  // Records of agents that ended while no engine watched them (a crash, a
  // shutdown that gave up on them) would otherwise stay for good.
  engine::sessions::prune_gone_agent_pid_records(ctx->agent_pids_dir);

  // Update services: persisted state, the shared status map and their clients.
  ctx->codex_update = std::make_shared<engine::harnesses::CodexUpdateService>(
      root, paths.agents_file, engine::harnesses::load_codex_update_cache(root),
      engine::host::HttpClientSettings{"Tavrin Codex updater", std::chrono::seconds(10)});
  ctx->harness_update_statuses = std::make_shared<engine::harnesses::SharedHarnessUpdateStatuses>();
  ctx->harness_update_statuses->statuses = engine::harnesses::load_boot_harness_update_statuses(root);
  ctx->codex_update->attach_status_map(ctx->harness_update_statuses);
  ctx->harness_update = std::make_shared<engine::harnesses::HarnessUpdateService>(
      root, paths.agents_file, ctx->harness_registry, engine::harnesses::HarnessUpdateEndpoints{},
      engine::harnesses::HarnessUpdateTimings{}, ctx->harness_update_statuses, ctx->codex_update,
      engine::host::HttpClientSettings{"Tavrin harness updater", std::chrono::seconds(10)});

  // Accounts, then the sweep of what crashed sign-ins left behind.
  ctx->harness_accounts = std::make_shared<engine::harnesses::HarnessAccountStore>(
      paths.harness_accounts_file, paths.harness_accounts_dir,
      engine::harnesses::managed_account_agents(*ctx->harness_registry));
  engine::data_root::run_orphaned_account_sweep(*ctx->harness_accounts);

  // Plugins and the secret store.
  {
    auto [changes, first] =
        core::broadcast<engine::plugins::PluginChange>(engine::plugins::PluginService::kChangeCapacity);
    ctx->plugins = std::make_shared<engine::plugins::PluginService>(
        engine::plugins::PluginServicePaths{paths.plugins, core::home_dir_from_env(), paths.agents_file,
                                            root},
        std::move(changes), ctx->harness_accounts);
  }
  ctx->harness_secrets =
      std::make_shared<engine::harnesses::HarnessSecretStore>(root / "harness-api-keys.json");

  // The worktree registry.
  ctx->worktree_registry = std::make_shared<engine::worktrees::WorktreeRegistry>();
  ctx->worktree_registry_instance_id = core::Uuid::new_v4().to_string();

  // Forges.
  std::weak_ptr<engine::worktrees::WorktreeRegistry> weak_registry = ctx->worktree_registry;
  forge::WorktreeAccess worktree_access{[weak_registry](const std::string& path, bool urgent) {
    if (auto registry = weak_registry.lock()) registry->mark_forge_dirty(path, urgent);
  }};
  const auto audit_log = root / "audit" / "global.jsonl";
  ctx->forge = std::make_shared<forge::ForgeService>(
      root, std::make_shared<forge::ForgeInstanceStore>(root / "forge-instances.json"),
      std::make_shared<forge::ForgeTokenStore>(root / "forge-tokens.json", root / "forge-tokens.lock"),
      forge::make_forge_api_table(), audit_log, worktree_access);

  // Task providers; an incomplete registry or a bad release document is a defect of the build.
  auto providers = task_providers::make_task_provider_registry();
  if (!task_providers::is_complete_task_provider_registry(providers))
    fatal("complete task provider registry");
  auto features = task_providers::parse_release_features(task_providers::kReleaseFeaturesDocument);
  if (!features) fatal("valid shared release feature configuration");
  ctx->task_providers = std::make_shared<task_providers::TaskProviderService>(
      ctx->forge, std::move(providers),
      std::make_shared<task_providers::TaskProviderInstanceStore>(root / "task-provider-instances.json"),
      std::make_shared<task_providers::TaskProviderTokenStore>(root / "task-provider-tokens.json",
                                                               root / "task-provider-tokens.lock"),
      audit_log, *features);

  // GitHub hub and diagnostics.
  ctx->github_hub = std::make_shared<github_hub::GithubHubService>(root / "cache" / "github-hub", audit_log,
                                                                   ctx->forge, worktree_access);
  ctx->diagnostics = std::make_shared<engine::host::DiagnosticsService>(
      engine::host::HttpClientSettings{"Tavrin/0.1.0", std::chrono::seconds(10)});

  // The retired folder, then the installed harnesses.
  engine::data_root::remove_retired_assistant_teams_dir(root);
  (void)engine::harnesses::reconcile_installed_harnesses(root, paths.agents_file, *ctx->harness_registry);

  // The remaining members.
  ctx->computer_use_gate = std::make_shared<computer_use::ComputerUseGate>();
  ctx->dispatcher->computer_use_gate.set(ctx->computer_use_gate);
  ctx->tokens_[0] = core::random_token();
  ctx->tokens_[1] = core::random_token();
  ctx->port_inventory = std::make_shared<engine::host::PortInventoryService>([] {});
  ctx->port_forward = std::make_shared<port_forward::PortForwardService>();
  ctx->client_link = std::make_shared<ClientLinkSlot>();
  ctx->identity_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  ctx->digest_transport = std::make_shared<presentation::SessionDigestTransport>();
  ctx->cached_link_state = std::make_shared<CachedLinkState>();
  ctx->relay_wakeup = std::make_shared<core::Notify>();
  ctx->offline_by_choice = std::make_shared<std::atomic<bool>>(false);
  ctx->revoked = std::make_shared<std::atomic<bool>>(false);
  ctx->dir_status = std::make_shared<engine::worktrees::DirStatusBroker>(construction_time_ms());
  ctx->fetch_gate = git::FetchGate::create();
  ctx->worktree_create_intents = std::make_shared<engine::worktrees::WorktreeCreateIntents>();
  ctx->create_operation_locks = std::make_shared<engine::sessions::OperationLockRegistry>();
  ctx->recent_create_outcomes = std::make_shared<engine::sessions::RecentCreateOutcomes>();

  // The host's handles and the configuration record.
  ctx->projects_dir = std::move(host.projects_dir);
  ctx->relay_connection = std::move(host.relay_connection);
  ctx->encryption_manager = std::move(host.encryption_manager);
  ctx->sequence_manager =
      host.sequence_manager ? std::move(host.sequence_manager) : std::make_shared<cloud::SequenceManager>();
  ctx->acp_install = host.acp_install ? std::move(host.acp_install)
                                      : std::make_shared<engine::harnesses::UnavailableAcpInstallService>();
  ctx->config_ = std::move(config);
  return ctx;
}

// ---- configuration ----

core::StoragePaths AppContext::storage_paths() const {
  std::shared_lock lock(config_mutex_);
  return config_.paths;
}

core::AppConfig AppContext::settings() const {
  std::shared_lock lock(config_mutex_);
  return config_.settings;
}

void AppContext::update_settings(core::AppConfig settings) {
  {
    std::unique_lock lock(config_mutex_);
    config_.settings = settings;
  }
  keep_awake->update_settings({settings.keep_awake.enabled, settings.keep_awake.only_when_sessions_running});
}

// ---- cloud-state channel and agents ----

void AppContext::send_cloud_state(cloud::CloudStateEvent event) const {
  auto sender = cloud_state;
  (void)sender.send(std::move(event));
}

core::BroadcastReceiver<cloud::CloudStateEvent> AppContext::subscribe_cloud_state() const {
  return cloud_state.subscribe();
}

Result<std::filesystem::path, std::string> AppContext::agents_file_path() const {
  std::shared_lock lock(config_mutex_);
  return config_.paths.agents_file;
}

Result<AgentListSnapshot, std::string> AppContext::read_agents_file() const {
  auto path = agents_file_path();
  if (!path) return unexpected(std::move(path.error()));
  auto file = adapters::load_agents_file(*path, *harness_registry);
  if (!file) return unexpected(std::move(file.error()));
  return AgentListSnapshot{cloud::process_boot_id(), std::move(file->agents), agents_revision->load()};
}

// ---- work-item cache ----

std::optional<core::WorkItemFull> AppContext::get_work_item(const core::Uuid& id) const {
  std::shared_lock lock(work_item_cache->mutex);
  auto it = work_item_cache->items().find(id);
  if (it == work_item_cache->items().end()) return std::nullopt;
  return it->second;
}

Result<void, core::CoreError> AppContext::set_work_item(core::WorkItemFull item) {
  // The path is registered first, archived or not; the first path of a session wins.
  if (auto path = item.session_path())
    sequence_manager->register_session_log_path(item.id.to_string(), *path);
  std::unique_lock lock(work_item_cache->mutex);
  if (item.archived) {
    log::warn(kTarget, "set_work_item: refusing to cache archived work item {}", item.id.to_string());
    work_item_cache->erase(item.id);
    return {};
  }
  work_item_cache->put(std::move(item));
  return {};
}

std::optional<core::WorkItemFull> take_cached_work_item(engine::work_items::WorkItemCache& cache,
                                                        const core::Uuid& id) {
  std::unique_lock lock(cache.mutex);
  return cache.take(id);
}

std::optional<core::WorkItemFull> AppContext::take_cached_work_item(const core::Uuid& id) {
  return engine::take_cached_work_item(*work_item_cache, id);
}

void AppContext::persist_work_item(const core::WorkItemFull& item) {
  if (auto saved = work_items->save_blocking(item); !saved) {
    log::warn(kTarget, "persist_work_item: failed to write work item {}: {}", item.id.to_string(),
              saved.error().display());
  }
  std::unique_lock lock(work_item_cache->mutex);
  work_item_cache->put(item);
}

Result<void, core::CoreError> AppContext::delete_work_item(const core::Uuid& id) {
  const std::string key = id.to_string();
  std::optional<std::string> session_path;
  std::optional<std::string> working_directory;
  {
    // Under the work item's store lock: read the record, take it out of the
    // cache and delete it, putting it back in the cache if the delete fails.
    auto store_lock = work_items->lock_item(id);
    std::optional<core::WorkItemFull> record = get_work_item(id);
    if (!record) {
      auto loaded = work_items->get(id);
      if (loaded) record = std::move(*loaded);
    }
    if (record) {
      session_path = record->session_path();
      if (!record->working_directory.empty())
        working_directory = core::to_utf8_lossy(record->working_directory);
    }
    auto taken = take_cached_work_item(id);
    auto deleted = work_items->delete_item(id);
    if (!deleted) {
      if (taken) {
        if (auto restored = set_work_item(std::move(*taken)); !restored) {
          log::error(kTarget, "Failed to restore work-item cache after delete error for {}: {}", key,
                     restored.error().display());
        }
      }
      return unexpected(std::move(deleted.error()));
    }
  }
  // Then forget it in each registry, one after the other, never nested.
  if (working_directory) dir_status->forget_work_item(id, *working_directory);
  sequence_manager->forget_session(key);
  session_outlines->evict(key);
  {
    auto session_lock = digest_transport->session_locks().lock_for(key);
    auto exclusive = session_lock->write();
    digest_transport->forget_session(key);
  }
  // The session log goes last, outside every lock.
  if (session_path) {
    std::error_code ec;
    if (std::filesystem::exists(*session_path, ec)) {
      std::filesystem::remove(*session_path, ec);
      if (ec) {
        log::warn(kTarget, "Failed to remove session events {}: {}", *session_path,
                  core::os_error_text(ec.value()));
      }
    }
  }
  return {};
}

std::vector<core::WorkItemFull> AppContext::drop_hidden_work_items(
    std::vector<core::WorkItemFull> items) const {
  std::shared_lock lock(hidden_mutex_);
  if (hidden_work_item_ids_.empty()) return items;
  std::erase_if(items,
                [&](const core::WorkItemFull& item) { return hidden_work_item_ids_.contains(item.id); });
  return items;
}

void AppContext::replace_hidden_work_item_ids(std::unordered_set<core::Uuid> ids) {
  std::unique_lock lock(hidden_mutex_);
  hidden_work_item_ids_ = std::move(ids);
}

// ---- sessions being started ----

bool AppContext::claim_starting_session(const core::Uuid& id) {
  std::lock_guard lock(starting_mutex_);
  return starting_sessions_.insert(id).second;
}

void AppContext::release_starting_session(const core::Uuid& id) {
  std::lock_guard lock(starting_mutex_);
  starting_sessions_.erase(id);
}

}  // namespace tavrin::engine
