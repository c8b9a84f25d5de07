#pragma once

// The engine's root object. Exactly one is built per process (by the desktop
// program's state or the daemon's `run`) over the data root: it opens the
// stores, builds every engine service in a fixed order, repairs what an
// earlier run left behind and owns it all, with the work-item cache, for the
// life of the process. Every service, task and command reaches its
// collaborators through the shared pointer to it.
//
// Construction starts no task and never fails: every file it reads is
// optional and every problem is logged. Its operations on work items,
// directories, the relay identity, ACP harnesses and assistant sessions are
// ordinary thread-safe calls that may block on files and child processes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapters/agents_file.hpp"
#include "core/app_config.hpp"
#include "core/async_lock.hpp"
#include "core/broadcast.hpp"
#include "core/core_error.hpp"
#include "core/notify.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/storage_paths.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "core/write_once.hpp"
#include "engine/cloud/cloud_state_event.hpp"
#include "engine/dispatcher.hpp"
#include "engine/harnesses/acp_install_service.hpp"
#include "engine/harnesses/harness_inventory.hpp"
#include "engine/state_notice.hpp"
#include "engine/work_items/work_item_cache.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "engine/worktrees/dir_status_broker.hpp"

namespace tavrin::engine::agents {
class HandshakeCache;
}  // namespace tavrin::engine::agents

namespace tavrin::engine {

namespace cloud {
class ClientConnection;
class EncryptionManager;
class SequenceManager;
struct PushableWorkItems;
struct SharedRelayConnection;
}  // namespace cloud

namespace forge {
class ForgeService;
}
namespace git {
class FetchGate;
}
namespace github_hub {
class GithubHubService;
}
namespace orchestration {
class OrchestrationService;
}
namespace port_forward {
class PortForwardService;
}
namespace task_providers {
class TaskProviderService;
}

namespace sessions {
class AgentPidRegistry;
class OperationLockRegistry;
class ProcessManager;
class AttachmentUploadRegistry;
class RecentCreateOutcomes;
class SessionOutlineRegistries;
struct SessionLogServices;
}  // namespace sessions
namespace assistants {
class AssistantWakeService;
}  // namespace assistants
namespace agents {
class AuthStatusCache;
class ProviderUsageCache;
}  // namespace agents
namespace harnesses {
class CodexUpdateService;
class HarnessAccountStore;
class HarnessSecretStore;
class HarnessUpdateService;
struct SharedHarnessUpdateStatuses;
}  // namespace harnesses
namespace delegation {
class DelegationInboxService;
class DelegationRemoteService;
}  // namespace delegation
namespace host {
class DiagnosticsService;
class KeepAwakeBackend;
class KeepAwakeService;
class PortInventoryService;
}  // namespace host
namespace plugins {
class PluginService;
}  // namespace plugins
namespace schedules {
class ScheduleRunStore;
}  // namespace schedules
namespace presentation {
class SessionDigestTransport;
}  // namespace presentation
namespace worktrees {
class WorktreeCreateIntents;
class WorktreeRegistry;
}  // namespace worktrees

/// The configuration record the host hands to construction.
struct ContextConfig {
  core::StoragePaths paths;
  core::AppConfig settings;
};

/// The handles the host creates before the context and passes in.
struct HostHandles {
  /// The `projects` folder.
  std::filesystem::path projects_dir;
  std::shared_ptr<cloud::SharedRelayConnection> relay_connection;
  std::shared_ptr<cloud::EncryptionManager> encryption_manager;
  std::shared_ptr<cloud::SequenceManager> sequence_manager;
  /// The process's runtime: its blocking pool runs the git look-ups and the
  /// dispatcher's background work. Null: such work runs on the calling thread
  /// or is not started. Must outlive the context.
  core::Runtime* runtime = nullptr;
  /// The platform's keep-awake assertion; null: one that only records its state.
  std::shared_ptr<engine::host::KeepAwakeBackend> keep_awake_backend;
  /// The ACP install pipeline; null: every install is refused as not available.
  std::shared_ptr<engine::harnesses::AcpInstallService> acp_install;
  /// The harness registry; null: a new one over the built-in table.
  std::shared_ptr<adapters::HarnessRegistry> harness_registry;
};

/// The relay link state last reported; empty at first and after an identity change.
struct CachedLinkState {
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  std::optional<std::string> state;
};

/// The signed-in user's relay link, when there is one.
struct ClientLinkSlot {
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  std::shared_ptr<cloud::ClientConnection> link;
};

/// Who asks for an operation that remote clients can reach too.
enum class Caller { Local, Remote };

/// What every published view of agents.yaml is built from.
struct AgentListSnapshot {
  /// The identifier of this run of the process.
  std::string boot_id;
  /// The entries of agents.yaml merged with the defaults, in file order.
  std::vector<adapters::AgentConfig> agents;
  /// The agents revision read after the load.
  std::uint64_t revision = 0;
};

/// One entry of `AppContext::list_assistant_sessions`.
struct AssistantSessionEntry {
  core::WorkItemFull work_item;
  /// `last_active_at`, or `created_at` when the session never had activity.
  core::SystemTime activity_at{};
};

class AppContext {
 public:
  /// Capacity of the `events` broadcast.
  static constexpr std::size_t kEventsCapacity = 256;

  /// Builds the context in its fixed order (see app_context.cpp). Never fails.
  static std::shared_ptr<AppContext> create(ContextConfig config, std::shared_ptr<EventSink> sink,
                                            HostHandles host);

  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  // ---- configuration ----

  /// A copy of the storage paths, read under the configuration lock.
  core::StoragePaths storage_paths() const;
  /// A copy of the settings, read under the configuration lock.
  core::AppConfig settings() const;
  /// Replaces the settings under the write lock.
  void update_settings(core::AppConfig settings);

  // ---- cloud-state channel and agents ----

  /// Sends into the cloud-state channel; with no receiver the event is dropped.
  void send_cloud_state(cloud::CloudStateEvent event) const;
  /// A receiver of every cloud-state event sent from now on.
  core::BroadcastReceiver<cloud::CloudStateEvent> subscribe_cloud_state() const;
  /// A copy of the agents.yaml path, read under the configuration lock.
  Result<std::filesystem::path, std::string> agents_file_path() const;
  /// agents.yaml merged with the defaults, the agents revision read after it
  /// and the boot id; errors are the load's texts. Takes no lock.
  Result<AgentListSnapshot, std::string> read_agents_file() const;

  // ---- work-item cache ----

  /// A copy of the cached record, or none.
  std::optional<core::WorkItemFull> get_work_item(const core::Uuid& id) const;
  /// Registers the record's session log path with the sequence manager, then
  /// caches it; an archived record is not cached but evicts its id (logged).
  Result<void, core::CoreError> set_work_item(core::WorkItemFull item);
  /// Removes and returns the cached record of `id`.
  std::optional<core::WorkItemFull> take_cached_work_item(const core::Uuid& id);
  /// Writes the record to disk on the calling thread, then caches it (archived
  /// or not). A failed write is logged with the id; the cache is still updated.
  void persist_work_item(const core::WorkItemFull& item);
  /// Removes a work item from disk, the cache and every per-session registry.
  /// Fails only when its file exists and cannot be removed; the cache then
  /// holds the entry again and nothing else is touched.
  Result<void, core::CoreError> delete_work_item(const core::Uuid& id);
  /// The records whose id is not hidden, in their order.
  std::vector<core::WorkItemFull> drop_hidden_work_items(std::vector<core::WorkItemFull> items) const;
  /// Replaces the hidden ids (the boot migration of legacy scheduled items).
  void replace_hidden_work_item_ids(std::unordered_set<core::Uuid> ids);

  // ---- derived fields ----

  /// Fills an empty working directory from the record's project, if any.
  void hydrate_working_directory(core::WorkItemFull& item) const;
  /// Fills an unset branch from git in the working directory and an unset
  /// current task from the newest user prompt among the session log's last
  /// 20 lines; runs git on the calling thread.
  void hydrate_work_item_git_and_preview(core::WorkItemFull& item) const;
  /// As `hydrate_work_item_git_and_preview`, with git on the blocking pool.
  void hydrate_work_item_git_and_preview_async(core::WorkItemFull& item) const;
  /// Fills the derived fields of many records, in place. Branch look-ups run
  /// on the blocking pool (or a few threads without a runtime), one git
  /// process per distinct working directory, never one after the other on
  /// the calling thread.
  void hydrate_all(std::vector<core::WorkItemFull>& items) const;

  // ---- live sessions and directory status ----

  /// Records of sessions live in `worktree_path` and on another branch get
  /// `branch`, on disk and in the cache, and are published. Never fails.
  void update_live_session_branches(const std::string& worktree_path,
                                    const std::optional<std::string>& branch);
  /// Ids of cached work items that are live and work in `dir`.
  std::vector<core::Uuid> live_session_ids_in_directory(const std::filesystem::path& dir) const;
  /// Registers a work item's directory with the status broker.
  Result<std::shared_ptr<engine::worktrees::DirWatcherHandle>, std::string> subscribe_dir_status(
      const std::filesystem::path& dir, const core::Uuid& work_item_id, std::uint32_t value);
  /// Releases a remote client's watcher of `path`.
  void release_remote_worktree_watcher(const std::string& key, const std::string& path);

  // ---- relay identity ----

  /// Wakes both relay links now, unless the host is offline by choice or revoked.
  void nudge_connectivity();
  /// Starts the relay links over under a new identity: bumps the identity
  /// generation first, then resets the link, locks the encryption manager,
  /// clears the cached link state, asks the user's link to reconnect and wakes
  /// the host relay loop.
  void reset_cloud_link();

  // ---- ACP harnesses ----

  /// The environment settings stored for an installed ACP harness.
  Result<std::map<std::string, std::string>, engine::harnesses::AcpInstallError> get_acp_harness_env(
      std::string_view harness_id);
  /// Installs or upgrades an ACP harness. Environment names from a remote
  /// caller must not change how programs are loaded.
  Result<engine::harnesses::InstalledHarness, engine::harnesses::AcpInstallError> install_acp_harness(
      const engine::harnesses::AcpInstallRequest& request,
      const engine::harnesses::AcpInstallProgress& progress, Caller caller = Caller::Local);

  // ---- assistant sessions ----

  /// Moves a ready session to running, stamps its activity and publishes it.
  void mark_session_running(const core::Uuid& work_item_id);
  /// The stored sessions of an assistant with their activity time; an error
  /// text when the work-items folder cannot be read.
  Result<std::vector<AssistantSessionEntry>, std::string> list_assistant_sessions(
      std::string_view assistant_id) const;

  // ---- sessions being started ----

  /// Claims `id` for a start in progress; false when it is already claimed.
  bool claim_starting_session(const core::Uuid& id);
  void release_starting_session(const core::Uuid& id);

  // ---- members, in the order construction fills them ----

  const bool is_cli;
  /// The harnesses this process can drive.
  std::shared_ptr<adapters::HarnessRegistry> harness_registry;
  std::shared_ptr<engine::sessions::SessionOutlineRegistries> session_outlines;
  /// The write coordinator and outline registry every session writer shares.
  std::shared_ptr<engine::sessions::SessionLogServices> session_log;
  std::shared_ptr<engine::work_items::WorkItemRepository> work_items;
  std::shared_ptr<engine::schedules::ScheduleRunStore> schedule_runs;
  engine::work_items::SharedWorkItemCache work_item_cache;
  core::BroadcastSender<StateNotice> events;
  /// The cloud-state channel, 256 events.
  core::BroadcastSender<cloud::CloudStateEvent> cloud_state;
  /// Raised by one for every announcement of a changed agents.yaml.
  std::shared_ptr<std::atomic<std::uint64_t>> agents_revision =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  /// Held by every read-modify-write of agents.yaml.
  std::shared_ptr<core::AsyncMutex> agents_file_lock = std::make_shared<core::AsyncMutex>();
  /// Held by every read-modify-write of terminal-presets.yaml.
  std::shared_ptr<core::AsyncMutex> terminal_presets_lock = std::make_shared<core::AsyncMutex>();
  /// Raised by one after every saved change of terminal-presets.yaml.
  std::shared_ptr<std::atomic<std::uint64_t>> terminal_presets_revision =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<engine::agents::HandshakeCache> handshake_cache;
  std::shared_ptr<engine::agents::AuthStatusCache> auth_status_cache;
  std::shared_ptr<engine::agents::ProviderUsageCache> provider_usage_cache;
  /// Changes of the installed harnesses.
  core::BroadcastSender<engine::harnesses::HarnessInventoryMessage> harness_inventory;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<assistants::OutstandingWakes> outstanding_wakes;
  std::shared_ptr<engine::host::KeepAwakeService> keep_awake;
  std::shared_ptr<engine::sessions::ProcessManager> process_manager;
  /// Chunked attachment uploads waiting for the prompt that claims them.
  std::shared_ptr<engine::sessions::AttachmentUploadRegistry> attachment_uploads;
  std::shared_ptr<engine::delegation::DelegationInboxService> delegation_inbox;
  std::shared_ptr<engine::delegation::DelegationRemoteService> delegation_remote;
  std::shared_ptr<orchestration::OrchestrationService> orchestration;
  std::filesystem::path agent_pids_dir;
  std::shared_ptr<engine::harnesses::CodexUpdateService> codex_update;
  std::shared_ptr<engine::harnesses::SharedHarnessUpdateStatuses> harness_update_statuses;
  std::shared_ptr<engine::harnesses::HarnessUpdateService> harness_update;
  std::shared_ptr<engine::harnesses::HarnessAccountStore> harness_accounts;
  std::shared_ptr<engine::plugins::PluginService> plugins;
  std::shared_ptr<engine::harnesses::HarnessSecretStore> harness_secrets;
  std::shared_ptr<engine::worktrees::WorktreeRegistry> worktree_registry;
  std::string worktree_registry_instance_id;
  std::shared_ptr<forge::ForgeService> forge;
  std::shared_ptr<task_providers::TaskProviderService> task_providers;
  std::shared_ptr<github_hub::GithubHubService> github_hub;
  std::shared_ptr<engine::host::DiagnosticsService> diagnostics;
  std::shared_ptr<computer_use::ComputerUseGate> computer_use_gate;
  std::shared_ptr<engine::host::PortInventoryService> port_inventory;
  std::shared_ptr<port_forward::PortForwardService> port_forward;
  std::shared_ptr<ClientLinkSlot> client_link;
  std::shared_ptr<std::atomic<std::uint64_t>> identity_generation;
  std::shared_ptr<presentation::SessionDigestTransport> digest_transport;
  std::shared_ptr<CachedLinkState> cached_link_state;
  std::shared_ptr<core::Notify> relay_wakeup;
  std::shared_ptr<std::atomic<bool>> offline_by_choice;
  std::shared_ptr<std::atomic<bool>> revoked;
  std::shared_ptr<engine::worktrees::DirStatusBroker> dir_status;
  /// The one fetch gate every git network operation of this context registers in.
  std::shared_ptr<git::FetchGate> fetch_gate;
  std::filesystem::path projects_dir;
  std::shared_ptr<cloud::SharedRelayConnection> relay_connection;
  /// The sessions whose settings are published to the relay; none: every
  /// session's are (the host has not narrowed what it shares).
  std::shared_ptr<cloud::PushableWorkItems> published_sessions;
  std::shared_ptr<cloud::EncryptionManager> encryption_manager;
  std::shared_ptr<cloud::SequenceManager> sequence_manager;
  std::shared_ptr<engine::harnesses::AcpInstallService> acp_install;
  /// A copy of `config.paths` for code that keeps paths outside the lock.
  std::shared_ptr<const core::StoragePaths> paths;
  /// Filled once by the host while it holds the only reference.
  core::WriteOnce<assistants::AssistantWakeService> assistant_wake;

  // ---- idempotent session creates ----

  /// The working directories of sessions being created; worktree removal
  /// and archiving leave them alone.
  std::shared_ptr<engine::worktrees::WorktreeCreateIntents> worktree_create_intents;
  /// Held while a new child's working directory is created, checked,
  /// registered and saved, so two children never materialise at once.
  std::shared_ptr<core::AsyncMutex> materialization_lock = std::make_shared<core::AsyncMutex>();
  /// One lock per client operation id of a create.
  std::shared_ptr<engine::sessions::OperationLockRegistry> create_operation_locks;
  /// The outcomes of recent creates that left no work item behind.
  std::shared_ptr<engine::sessions::RecentCreateOutcomes> recent_create_outcomes;

  /// The two per-process secrets (43 characters each); never logged.
  const std::string& first_token() const { return tokens_[0]; }
  const std::string& second_token() const { return tokens_[1]; }

 private:
  struct Private {};

 public:
  /// Use `create`.
  AppContext(Private, bool is_cli);

 private:
  core::Runtime* runtime_ = nullptr;
  mutable std::shared_mutex config_mutex_;
  ContextConfig config_;
  mutable std::shared_mutex hidden_mutex_;
  std::unordered_set<core::Uuid> hidden_work_item_ids_;
  std::mutex starting_mutex_;
  std::unordered_set<core::Uuid> starting_sessions_;
  std::shared_ptr<core::AsyncMutex> acp_install_lock_ = std::make_shared<core::AsyncMutex>();
  std::string tokens_[2];
};

/// Removes and returns the cached record of `id` from `cache`.
std::optional<core::WorkItemFull> take_cached_work_item(engine::work_items::WorkItemCache& cache,
                                                        const core::Uuid& id);

/// The ids of cached records that are live, in an active status (ready,
/// running, waiting), work in `path` and are on another branch than
/// `branch`; in the map's order. The caller holds the cache's read lock.
std::vector<core::Uuid> select_branch_sync_candidates(
    const std::unordered_map<core::Uuid, core::WorkItemFull>& items,
    const std::unordered_set<core::Uuid>& live, const std::filesystem::path& path,
    const std::optional<std::string>& branch);

/// The newest user prompt among the last 20 lines of a session log, as a
/// preview of at most 120 bytes ("..." after 117 bytes when longer); none
/// when the log cannot be read or holds no such row.
std::optional<std::string> current_task_preview(const std::filesystem::path& session_log);

/// The checked-out branch of the repository at `dir` as
/// `git rev-parse --abbrev-ref HEAD` prints it ("HEAD" when detached); none
/// when git fails or prints nothing.
std::optional<std::string> live_branch_of(const std::filesystem::path& dir);

}  // namespace tavrin::engine
