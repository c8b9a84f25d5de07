#include "engine/sessions/launch/session_lifecycle.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/registry.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/record.hpp"
#include "core/uuid.hpp"
#include "engine/agents/agent_detection.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_config.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/engine_event.hpp"
#include "engine/git/agent_git_env.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/harness_update_service.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/orchestration/orchestration_context.hpp"
#include "engine/plugins/plugin_service.hpp"
#include "engine/plugins/prompt_chips.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/launch/agent_launch_defaults.hpp"
#include "engine/sessions/launch/codex_launch_compat.hpp"
#include "engine/sessions/launch/codex_version_probes.hpp"
#include "engine/sessions/launch/gemini_launch_settings.hpp"
#include "engine/sessions/launch/harness_alignment.hpp"
#include "engine/sessions/launch/launch_guards.hpp"
#include "engine/sessions/launch/launch_lookups.hpp"
#include "engine/sessions/launch/launch_settings.hpp"
#include "engine/sessions/launch/mcp_helper.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/message_entry_offsets.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/sessions/session_file.hpp"
#include "engine/sessions/session_naming.hpp"
#include "engine/sessions/session_provenance.hpp"
#include "engine/sessions/session_rows.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::sessions::launch {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_lifecycle";

using adapters::McpSetup;

}  // namespace

const std::string_view kSessionPreamble =
    "You are running inside Tavrin, a desktop app that manages AI agent sessions. You do NOT have an "
    "interactive "
    "terminal. Use your own native tools (Read, Edit, Write, Bash, etc.) for file and shell operations. Use "
    "the "
    "AskUserQuestion tool when you need to ask the user a question with options. Your questions will be "
    "displayed "
    "in the Tavrin chat UI and the user will answer there. For simple clarifications, write your question as "
    "normal "
    "text in your response. Tavrin also exposes tv_* MCP tools for managing this host: sessions, git "
    "worktrees, "
    "projects, and terminals. Read-only host tools run without asking. Most state-changing tools ask the "
    "user first, "
    "but some are pre-approved or ask only once per resource; terminals ask once per terminal and then run "
    "freely. "
    "When approval is needed, Tavrin asks the user; make deliberate calls rather than retrying "
    "exploratively.";

std::string helper_missing_warning(std::string_view installer_url) {
  return "Tavrin MCP helper (tavrin-mcp) was not found next to the app or on PATH. Permission prompts and "
         "tv_* tools "
         "are disabled for this session. Reinstall Tavrin or install the Tavrin CLI (curl -fsSL " +
         std::string(installer_url) + " | sh), then restart the app.";
}

// Everything one launch carries from step to step.
struct SessionLifecycle::Launch {
  core::Uuid id;
  std::string id_text;
  LaunchRequest request;
  core::WorkItemFull item;
  /// Held while the work item is read, checked and marked running, and again
  /// while the settled launch is written back.
  core::LockGuard item_lock;
  core::WorkItemStatus target = core::WorkItemStatus::Running;
  std::optional<orchestration::FirstTurn> first_turn;
  std::shared_ptr<orchestration::OrchestrationContext> orchestration;
  std::string agent_id;
  adapters::SharedDescriptor descriptor;
  std::vector<std::string> warnings;
  std::optional<std::string> agent_version;
  std::string cli_path;
  std::shared_ptr<adapters::AgentAdapter> adapter;
  std::optional<adapters::AdapterFamily> family;
  std::vector<std::pair<std::string, std::string>> account_env;
  AgentLaunchDefaults defaults;
  /// The assistant of an assistant session; null for any other.
  const core::AssistantKind* assistant = nullptr;
  std::optional<adapters::SystemPromptPlan> system_prompt;
  std::optional<assistants::AssistantConfig> assistant_config;
  std::optional<std::string> assistant_config_error;
  bool title_eligible = false;
  std::vector<mcp_config::AssistantMcpServer> servers;
  GeminiLaunchSettings gemini;
  std::optional<std::filesystem::path> helper;
  std::uint16_t port = 0;
  std::optional<CodexToolApprovalPolicy> approval;
  bool helper_missing = false;
  bool title_tool = false;
  bool mcp_ready_wait = false;
  std::optional<McpSpawnConfig> mcp;
  std::optional<std::filesystem::path> cleanup_file;
  bool mcp_prepared = false;
  bool registered = false;
  /// The agent binding of the work item; null for an automated one.
  core::AgentBinding* binding = nullptr;
  std::shared_ptr<SessionWriter> writer;
  std::optional<PersistedUserRow> user_row;
  std::shared_ptr<ProcessState> state;
  std::uint64_t generation = 0;
  std::optional<std::string> model;
  bool explicit_mode = false;
  std::optional<std::string> valid_default_mode;
  /// The permission mode the agent is started with.
  std::optional<std::string> spawn_mode;
  std::string permission_mode;
  std::optional<std::string> collaboration_mode;
  std::string reasoning_effort;
  adapters::SpawnConfig spawn;
  adapters::ConversationSettings settings;
  std::shared_ptr<adapters::ManagedProcess> process;
  int pid = 0;
  /// True when a conversation that could not be resumed was replaced by a fresh one.
  bool fresh_after_lost_resume = false;
  adapters::ConversationStart start;
  core::OneShotSender<bool> gate;
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader;
  /// What the output reader was started with, for the registry entry.
  engine::sessions::reader::ReaderServices reader_services;
};

namespace {

// Undoes what a failed launch left for a process that was never registered.
struct LaunchCleanup {
  bool& registered;
  const std::optional<std::filesystem::path>& cleanup_file;
  const bool& mcp_prepared;
  const McpRegistries& registries;
  const core::Uuid& session_id;

  ~LaunchCleanup() {
    if (registered) return;
    if (cleanup_file) mcp_config::delete_mcp_spawn_config(*cleanup_file);
    if (mcp_prepared) revoke_mcp_registrations(registries, session_id);
  }
};

nlohmann::json json_array_of(const auto& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(core::node_to_json(core::to_node(item)));
  return array;
}

void publish_update(AppContext& ctx, const core::WorkItemFull& item) {
  (void)ctx.dispatcher->dispatch(EngineEvent(WorkItemUpdated{item}));
}

// Sends a usage event when the host takes them.
void capture(const LifecycleServices& services, std::string_view event, nlohmann::json properties) {
  if (services.capture_event) services.capture_event(event, core::JsonValue(std::move(properties)));
}

std::string_view update_state_name(engine::harnesses::HarnessUpdateState state) {
  for (const auto& [value, name] : enum_names(state)) {
    if (value == state) return name;
  }
  return "unknown";
}

}  // namespace

SessionLifecycle::SessionLifecycle(std::shared_ptr<AppContext> ctx, LifecycleServices services)
    : ctx_(std::move(ctx)), services_(std::move(services)) {}

std::shared_ptr<engine::sessions::reader::StdoutReader> SessionLifecycle::reader(
    const core::Uuid& session_id) const {
  std::lock_guard lock(readers_mutex_);
  auto it = readers_.find(session_id);
  return it == readers_.end() ? nullptr : it->second;
}

Result<void, SessionServiceError> SessionLifecycle::launch_session(const core::Uuid& session_id,
                                                                   LaunchRequest request) {
  std::optional<SessionStartClaim> claim;
  if (held_session_claim() != session_id) {
    auto claimed = claim_session_start(*ctx_, session_id);
    if (!claimed) return unexpected(std::move(claimed.error()));
    claim.emplace(std::move(*claimed));
  }
  HeldSessionClaimScope scope(session_id);

  auto launched = run_lifecycle(session_id, std::move(request));
  if (launched) return {};
  const SessionServiceError& error = launched.error();

  // After registration the first-turn path has recorded the failure itself.
  if (ctx_->process_manager->contains(session_id)) return launched;
  auto item = ctx_->work_items->load(session_id);
  if (item) {
    if (item->status != core::WorkItemStatus::Running) return launched;
  } else if (item.error().kind() == core::CoreError::Kind::WorkItemNotFound) {
    return launched;
  }
  // A record that exists but cannot be read counts as running: the marking
  // below then finds no work item and stops, the error row still goes out.
  log::error(kTarget, "run_lifecycle failed pre-registration for {}: {}; transitioning to Failed",
             session_id.to_string(), error.display());
  mark_session_failed(*ctx_, session_id, error.display());
  publish_session_error_row(*ctx_, session_id, "Failed to start session: " + error.display(),
                            "session_start_failed");
  return launched;
}

Result<void, SessionServiceError> SessionLifecycle::run_lifecycle(const core::Uuid& session_id,
                                                                  LaunchRequest request) {
  Launch launch;
  launch.id = session_id;
  launch.id_text = session_id.to_string();
  launch.request = std::move(request);
  LaunchCleanup cleanup{launch.registered, launch.cleanup_file, launch.mcp_prepared, services_.mcp,
                        launch.id};

  TAVRIN_TRY(load_work_item(launch));
  TAVRIN_TRY(resolve_agent_and_account(launch));
  mark_running(launch);
  TAVRIN_TRY(prepare_adapter(launch));
  record_git_baseline(launch);
  plan_system_prompt(launch);
  check_initial_title(launch);
  collect_mcp_servers(launch);
  prepare_mcp_config(launch);
  prepare_workspace(launch);
  TAVRIN_TRY(open_session_log(launch));
  TAVRIN_TRY(choose_settings(launch));
  TAVRIN_TRY(spawn_agent(launch));
  TAVRIN_TRY(start_conversation(launch));
  TAVRIN_TRY(take_conversation_start(launch));
  start_output_reader(launch);
  capture(services_, "session_spawned",
          {{"agent", launch.agent_id},
           {"intent", telemetry_name(launch.request.intent)},
           {"is_assistant_session", launch.assistant != nullptr}});
  register_process(launch);
  announce_start(launch);
  return deliver_first_turn(launch);
}

Result<void, SessionServiceError> SessionLifecycle::load_work_item(Launch& launch) {
  const LaunchRequest& req = launch.request;
  const std::optional<std::string>& message = req.message;

  // The work item and the status the launch aims at.
  auto loaded = ctx_->work_items->load(launch.id);
  if (!loaded) return unexpected(SessionServiceError::from_core_error(loaded.error()));
  launch.item = std::move(*loaded);
  launch.target = launch_target_status(req, launch.item.status);

  // One live process per session.
  if (ctx_->process_manager->contains(launch.id))
    return unexpected(SessionServiceError::invalid_state("running", "run_lifecycle",
                                                         "Session already has an active process"));

  // The first turn: the message with its chips expanded, the entries moved
  // behind what the expansion put in front; its notices are shown as warnings.
  if (!(req.intent == LaunchIntent::Resume && !message) && message) {
    plugins::ExpandedPrompt expanded = plugins::expand_prompt_chips(*ctx_, *message, req.context_items);
    auto [attachments, context_items] =
        shift_message_entry_offsets(req.attachments, req.context_items, expanded.prefix_utf16_len);
    launch.first_turn = orchestration::FirstTurn{std::move(expanded.delivered_text),
                                                 attachments.value_or(std::vector<core::AttachmentInput>{}),
                                                 context_items.value_or(std::vector<core::ContextItem>{})};
    for (auto& notice : expanded.notices) launch.warnings.push_back(std::move(notice));
  }

  // Under the work item's lock, the transition must be allowed.
  launch.item_lock = ctx_->work_items->lock_item(launch.id);
  if (auto again = ctx_->work_items->load(launch.id)) launch.item = std::move(*again);
  if (!is_status_transition_allowed(launch.item.status, launch.target))
    return unexpected(SessionServiceError::invalid_state(
        std::string(core::status_name(launch.item.status)), "run_lifecycle",
        "Cannot transition from " + std::string(core::status_name(launch.item.status)) + " to " +
            std::string(core::status_name(launch.target))));

  // The orchestration context keeps the first turn.
  launch.orchestration = orchestration::build_orchestration_context(*ctx_, launch.item);
  launch.orchestration->first_turn = launch.first_turn;
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::resolve_agent_and_account(Launch& launch) {
  core::WorkItemFull& item = launch.item;

  // The agent, its harness and its launch defaults.
  auto agent_id = require_agent_binding(item);
  if (!agent_id) return unexpected(std::move(agent_id.error()));
  launch.agent_id = std::move(*agent_id);
  launch.descriptor = ctx_->harness_registry->get(launch.agent_id);
  launch.defaults = read_agent_launch_defaults(ctx_->storage_paths().agents_file, launch.agent_id);

  // The harness account.
  std::optional<std::string> account =
      resolve_harness_account_id(launch.request.harness_account_id, item, launch.defaults.default_account_id);
  if (account && !account->empty() && !engine::harnesses::is_valid_account_id(*account))
    return unexpected(account_id_invalid_error(launch.agent_id));
  if (launch.descriptor) {
    auto env = resolve_launch_account_env(*ctx_, launch.agent_id, account);
    if (!env) return unexpected(std::move(env.error()));
    launch.account_env = std::move(*env);
  }
  if (account != item.harness_account_id) item.harness_account_id = account;
  return {};
}

void SessionLifecycle::mark_running(Launch& launch) {
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;

  // A running target is recorded before anything is started.
  if (launch.target == core::WorkItemStatus::Running) {
    if (!item.branch && !item.working_directory.empty()) {
      if (auto branch = live_branch_of(item.working_directory)) item.branch = std::move(branch);
    }
    if (req.message) {
      item.current_task = summarize_current_task(*req.message);
      derive_session_name(item, req.intent, *req.message);
    }
    if (req.intent == LaunchIntent::Start) item.started_at = core::now();
    item.last_active_at = core::now();
    item.status = core::WorkItemStatus::Running;
    auto wake = ctx_->assistant_wake.get();
    std::optional<assistants::AssistantWakeContext> follow_up;
    if (wake) follow_up = wake->note_session_status_change(launch.id);
    ctx_->persist_work_item(item);
    if (wake && follow_up) {
      wake->on_session_turn_event(*follow_up);
      wake->spawn_delegation_inbox_wakes(*follow_up);
    }
    publish_update(*ctx_, item);
  }

  // What follows starts processes: the work item is no longer held.
  launch.item_lock.unlock();
}

Result<void, SessionServiceError> SessionLifecycle::prepare_adapter(Launch& launch) {
  // The harness must be registered.
  if (!launch.descriptor)
    return unexpected(SessionServiceError::agent(launch.agent_id, std::string(kUnknownAgent),
                                                 "Unknown agent: " + launch.agent_id));
  const adapters::HarnessDescriptor& harness = *launch.descriptor;

  // The adapter family, a recorded one first.
  launch.family = harness.adapter_family();
  if (const core::AgentBinding* binding = launch.item.agent();
      binding && binding->harness_state.metadata.contains(std::string(kAdapterFamilyKey)))
    launch.family =
        adapter_family_for_agent(*ctx_->harness_registry, launch.agent_id, &binding->harness_state.metadata);

  // The agent's program.
  auto detection =
      engine::agents::detect_agent(*ctx_, launch.agent_id, engine::agents::DetectionMode::LocateOnly, false);
  if (!detection) {
    log::error(kTarget, "Agent detection failed for '{}': {}", launch.agent_id, detection.error());
    return unexpected(SessionServiceError::agent(launch.agent_id, std::string(kDetectionFailed),
                                                 "Agent not found: " + detection.error()));
  }
  if (!detection->cli_path) return unexpected(detection_failed_error(launch.agent_id, detection->message));
  launch.cli_path = *detection->cli_path;
  launch.agent_version = detection->cli_version;
  log::info(kTarget, "Agent detected: version={}, path={}", detection->cli_version.value_or("unknown"),
            launch.cli_path);

  // No launch while the harness update service is updating the program.
  if (!harness.profile.own_update_service && ctx_->harness_update) {
    if (auto status = ctx_->harness_update->status(launch.agent_id);
        status && status->state == engine::harnesses::HarnessUpdateState::Updating) {
      log::info(kTarget, "Refusing to spawn '{}': a harness CLI update is in flight (state={})",
                launch.agent_id, update_state_name(status->state));
      return unexpected(
          harness_updating_error(launch.agent_id, harness.display_name, status->latest_version));
    }
  }

  // The adapter for the program found.
  launch.adapter = adapters::HarnessRegistry::instantiate_adapter(launch.descriptor, launch.cli_path);
  return {};
}

void SessionLifecycle::record_git_baseline(Launch& launch) {
  // Where a new session's work starts from.
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;
  if (req.intent == LaunchIntent::Start && !item.base_commit_sha && req.git_baseline) {
    if (auto baseline = req.git_baseline->probe(item.working_directory)) {
      item.base_commit_sha = baseline->base_commit_sha;
      item.base_untracked_files = baseline->untracked_files;
    }
  }
}

void SessionLifecycle::plan_system_prompt(Launch& launch) {
  launch.assistant = std::get_if<core::AssistantKind>(&launch.item.kind);
  if (!launch.assistant) {
    launch.system_prompt = adapters::SystemPromptPlan{std::string(kSessionPreamble), std::nullopt, false};
    return;
  }
  const std::filesystem::path assistant_dir =
      ctx_->storage_paths().root / "assistants" / launch.assistant->assistant_id;
  auto config = assistants::load_assistant_config(assistant_dir);
  if (config) {
    launch.assistant_config = std::move(*config);
    launch.system_prompt =
        assistant_prompt_plan(assistant_dir, launch.agent_id, launch.assistant_config->system_prompt,
                              launch.assistant_config->uses_append_file);
  } else {
    launch.assistant_config_error = config.error();
    launch.system_prompt =
        adapters::SystemPromptPlan{std::nullopt, assistant_append_file(assistant_dir), true};
  }
}

void SessionLifecycle::check_initial_title(Launch& launch) {
  // May the session take its title from its first message? The installed
  // program decides.
  if (is_initial_title_eligible(launch.item, launch.request.intent, launch.request.message))
    launch.title_eligible = launch.adapter->supports_initial_title(launch.id_text);
}

void SessionLifecycle::collect_mcp_servers(Launch& launch) {
  const adapters::Capabilities& caps = launch.descriptor->caps;

  // The assistant's servers and the host plugins' servers.
  std::vector<mcp_config::AssistantMcpServer> extras;
  if (launch.assistant) {
    if (launch.assistant_config) {
      for (const auto& server : launch.assistant_config->mcp_servers) {
        if (server.enabled) extras.push_back(server);
      }
    } else {
      log::warn(kTarget, "load_assistant_extras_for_work_item({}): {}", launch.id_text,
                *launch.assistant_config_error);
    }
  }
  if (ctx_->plugins) {
    engine::plugins::SpawnMcpServers resolved =
        ctx_->plugins->mcp_servers_for_spawn(launch.agent_id, std::move(extras));
    launch.servers = std::move(resolved.servers);
    for (auto& warning : resolved.warnings) launch.warnings.push_back(std::move(warning));
  } else {
    log::warn("tavrin_engine::plugin_service", "host plugin MCP servers could not be resolved for spawn");
    launch.warnings.push_back(
        "Host plugin MCP servers could not be loaded and were skipped for this session.");
    launch.servers = std::move(extras);
  }

  // A harness that takes its servers as command-line overrides (Codex)
  // takes only those its version can use.
  if (caps.mcp_setup == McpSetup::CliOverrideFlags) {
    bool http_supported = false;
    const bool any_http = std::any_of(launch.servers.begin(), launch.servers.end(), [](const auto& server) {
      return std::holds_alternative<mcp_config::HttpTransport>(server.transport);
    });
    if (any_http) http_supported = probe_http_mcp_support(launch.id_text, launch.cli_path);
    CodexMcpServerPlan plan = filter_mcp_servers_for_codex(launch.servers, http_supported);
    for (auto& warning : codex_mcp_skip_warnings(plan)) {
      log::warn(kTarget, "{}", warning);
      launch.warnings.push_back(std::move(warning));
    }
    launch.servers = std::move(plan.kept);
  }

  // Gemini's remote servers.
  launch.gemini = prepare_gemini_launch_settings(launch.agent_id, launch.item, ctx_->storage_paths().root,
                                                 launch.servers, services_.gemini_platform_settings);
  for (auto& warning : launch.gemini.warnings) launch.warnings.push_back(std::move(warning));
}

void SessionLifecycle::prepare_mcp_config(Launch& launch) {
  const adapters::Capabilities& caps = launch.descriptor->caps;

  // The MCP helper.
  const bool takes_mcp = caps.mcp_setup != McpSetup::WorkspaceConfig && caps.mcp_setup != McpSetup::None;
  if (auto found = find_mcp_helper()) {
    launch.helper = std::move(*found);
  } else if (takes_mcp) {
    launch.helper_missing = true;
    std::string warning = helper_missing_warning(services_.cli_installer_url);
    log::error(kTarget, "{}", warning);
    launch.warnings.push_back(std::move(warning));
  }

  // The per-launch MCP configuration.
  launch.port = services_.loopback_port ? services_.loopback_port() : 0;
  launch.title_tool = launch.title_eligible && launch.helper.has_value() && launch.port != 0;
  if (takes_mcp) {
    McpSpawnInput input;
    input.helper = launch.helper;
    input.write_file = caps.mcp_setup == McpSetup::ConfigFileFlag;
    if (input.write_file) input.extra_servers = launch.servers;
    input.enable_session_title_tool = launch.title_tool;
    input.registry_made_secret =
        caps.mcp_setup == McpSetup::ConfigFileFlag || caps.mcp_setup == McpSetup::CliOverrideFlags;
    input.computer_use_ready = services_.computer_use_ready;
    launch.mcp = prepare_mcp_spawn(*ctx_, services_.mcp, launch.port, launch.item, input);
    if (launch.mcp) {
      launch.mcp_prepared = true;
      if (services_.mcp.ready) services_.mcp.ready->reset(launch.id);
      if (caps.mcp_setup == McpSetup::CliOverrideFlags)
        launch.approval =
            probe_tool_approval_policy(launch.id_text, launch.cli_path, true, launch.assistant != nullptr);
    }
  }
  if (!launch.mcp) launch.title_tool = false;
  launch.mcp_ready_wait = launch.mcp && (caps.mcp_setup == McpSetup::ConfigFileFlag || launch.title_tool);
  launch.cleanup_file =
      launch.mcp && launch.mcp->config_file ? launch.mcp->config_file : launch.gemini.system_settings_path;
}

void SessionLifecycle::prepare_workspace(Launch& launch) {
  adapters::LaunchContext context{
      launch.id_text, launch.item.working_directory,
      launch.port ? std::optional<std::uint16_t>(launch.port) : std::nullopt,
      launch.helper ? std::optional<std::string>(launch.helper->string()) : std::nullopt};
  if (auto prepared = launch.adapter->prepare_workspace(context); !prepared)
    log::warn(kTarget, "prepare_workspace failed for {}: {}", launch.id_text, prepared.error().display());
}

Result<void, SessionServiceError> SessionLifecycle::open_session_log(Launch& launch) {
  core::WorkItemFull& item = launch.item;

  // The session log.
  const std::filesystem::path session_dir = agent_session_dir(ctx_->storage_paths(), *launch.descriptor);
  launch.binding = item.agent();
  std::optional<SessionFile> session_file;
  if (launch.request.intent == LaunchIntent::Start) {
    auto created = create_session_log_file(session_dir, core::Uuid::new_v4().to_string(), launch.agent_id,
                                           launch.agent_version);
    if (!created)
      return unexpected(
          SessionServiceError::internal("Failed to create session file: " + created.error().display()));
    launch.binding->session_path = created->path.string();
    session_file.emplace(std::move(*created));
  } else {
    if (!launch.binding->session_path)
      return unexpected(SessionServiceError::invalid_state(std::string(core::status_name(item.status)),
                                                           "run_lifecycle",
                                                           "Cannot resume: work item has no session path"));
    auto opened = open_session_log_for_resume(session_dir, *launch.binding->session_path, launch.id_text);
    if (!opened)
      return unexpected(
          SessionServiceError::internal("Failed to open session file: " + opened.error().display()));
    session_file.emplace(std::move(*opened));
  }
  launch.writer = std::make_shared<SessionWriter>(SessionWriter::with_session_file(
      std::move(*session_file), launch.id_text, ctx_->sequence_manager, ctx_->session_log));

  // The warnings stand ahead of the conversation.
  for (const auto& warning : launch.warnings)
    append_session_warning(*launch.writer, *ctx_->dispatcher, launch.id, warning);
  launch.warnings.clear();
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::choose_settings(Launch& launch) {
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;

  // The model.
  launch.model = first_non_empty(req.model, item.current_model, launch.defaults.model);
  if (launch.model != item.current_model) item.current_model = launch.model;

  // The permission mode.
  launch.explicit_mode = req.permission_mode || item.permission_mode;
  launch.valid_default_mode = valid_default_permission_mode(launch.defaults.default_permission_mode,
                                                            launch.adapter->permission_modes());
  launch.spawn_mode = req.permission_mode    ? req.permission_mode
                      : item.permission_mode ? item.permission_mode
                                             : launch.valid_default_mode;
  if (!launch.explicit_mode && launch.assistant && launch.spawn_mode &&
      launch.adapter->is_bypass_mode(*launch.spawn_mode)) {
    log::info(kTarget,
              "assistant session {}: clamping non-governed default mode '{}' to 'default' to preserve "
              "permission-prompt governance",
              launch.id_text, *launch.spawn_mode);
    launch.spawn_mode = "default";
  }

  // Collaboration mode and reasoning effort, at an effort the program can run.
  auto collaboration =
      resolve_collaboration_mode(*ctx_->harness_registry, item, req.collaboration_mode,
                                 launch.defaults.default_collaboration_mode, launch.agent_id);
  if (!collaboration) return unexpected(std::move(collaboration.error()));
  launch.collaboration_mode = std::move(*collaboration);
  launch.reasoning_effort =
      resolve_reasoning_effort(item, req.reasoning_effort, launch.defaults.default_reasoning_effort);
  if (auto fallback = launch.adapter->reasoning_effort_fallback(launch.reasoning_effort)) {
    launch.reasoning_effort = fallback->effort;
    item.reasoning_effort = fallback->effort;
    log::warn(kTarget, "work item {}: {}", launch.id_text, fallback->warning);
    append_session_warning(*launch.writer, *ctx_->dispatcher, launch.id, fallback->warning);
  }
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::persist_first_user_row(Launch& launch) {
  const LaunchRequest& req = launch.request;
  auto persisted = persist_user_message(
      *launch.writer,
      UserMessage{*req.message, req.attachments, req.context_items, req.user_row_metadata, req.user_row_id});
  if (!persisted) return unexpected(std::move(persisted.error()));
  launch.user_row = std::move(*persisted);
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::spawn_agent(Launch& launch) {
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;

  // A harness that takes the turn on its command line gets the user row now.
  const bool respawn_delivery =
      launch.descriptor->caps.turn_delivery == adapters::TurnDelivery::SpawnArgRespawn;
  if (respawn_delivery && req.message) TAVRIN_TRY(persist_first_user_row(launch));

  adapters::SpawnConfig& spawn = launch.spawn;
  spawn.cli_path = launch.cli_path;
  spawn.working_directory = item.working_directory;
  if (respawn_delivery && launch.first_turn) spawn.initial_prompt = launch.first_turn->text;
  if (launch.binding)
    spawn.resume = {launch.binding->harness_state.conversation_id, launch.binding->harness_state.metadata};
  spawn.session_title_tool = launch.title_tool;
  spawn.approval_overrides = launch.approval;
  spawn.mcp = launch.mcp;
  spawn.mcp_servers = json_array_of(launch.servers);
  spawn.system_prompt = launch.system_prompt;
  spawn.model = launch.model;
  spawn.reasoning_effort = launch.reasoning_effort;
  spawn.permission_mode = launch.spawn_mode;
  if (launch.assistant) {
    const std::filesystem::path working(item.working_directory);
    std::optional<std::filesystem::path> parent;
    if (working.has_parent_path()) parent = working.parent_path();
    for (const auto& dir : ensure_assistant_attachments_dir(parent)) spawn.extra_dirs.push_back(dir.string());
  }
  spawn.env = launch.account_env;
  if (launch.gemini.system_settings_path)
    spawn.env.emplace_back(std::string(kGeminiSystemSettingsEnv),
                           launch.gemini.system_settings_path->string());
  spawn.git_env = [](const std::string& dir) { return engine::git::agent_git_env(dir); };
  return start_agent_process(launch);
}

Result<void, SessionServiceError> SessionLifecycle::start_agent_process(Launch& launch) {
  auto spawned = launch.adapter->spawn(launch.spawn);
  if (!spawned) {
    log::error(kTarget, "Failed to spawn agent '{}': {}", launch.agent_id, spawned.error().display());
    capture(services_, "session_spawn_failed", {{"agent", launch.agent_id}, {"code", kSpawnFailed}});
    return unexpected(SessionServiceError::agent(launch.agent_id, std::string(kSpawnFailed),
                                                 "Failed to spawn agent: " + spawned.error().display()));
  }
  launch.process = std::move(*spawned);
  auto pid = require_spawned_pid(launch.process ? std::optional<int>(launch.process->pid()) : std::nullopt);
  if (!pid) return unexpected(std::move(pid.error()));
  launch.pid = *pid;
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::start_conversation(Launch& launch) {
  core::WorkItemFull& item = launch.item;
  adapters::ConversationSettings& settings = launch.settings;
  settings.model = launch.model;
  settings.permission_mode = launch.spawn_mode;
  settings.working_directory = item.working_directory;
  settings.resume = launch.spawn.resume;
  settings.resuming = launch.request.intent != LaunchIntent::Start;
  settings.session_title_tool = launch.title_tool;
  settings.reasoning_effort = launch.reasoning_effort;
  auto started = launch.adapter->begin_conversation(*launch.process, settings);
  // A conversation that no longer exists (Claude Code ends at once with an
  // error result) is not a failed session: the agent starts a fresh one.
  if (!started && started.error().kind == adapters::AdapterError::Kind::ResumeFailed && launch.binding &&
      launch.spawn.resume.conversation_id) {
    log::warn(kTarget, "Session {} could not resume conversation {} ({}); starting a fresh conversation",
              launch.id_text, *launch.spawn.resume.conversation_id, started.error().display());
    terminate_process_gracefully(*launch.process);
    launch.binding->harness_state.conversation_id.reset();
    if (auto saved = ctx_->work_items->save(item); !saved)
      log::warn(kTarget, "Failed to clear unresumable conversation id for {}: {}", launch.id_text,
                saved.error().display());
    launch.spawn.resume.conversation_id.reset();
    settings.resume.conversation_id.reset();
    TAVRIN_TRY(start_agent_process(launch));
    started = launch.adapter->begin_conversation(*launch.process, settings);
    launch.fresh_after_lost_resume = started.has_value();
  }
  if (!started) {
    const adapters::AdapterError& error = started.error();
    log::error(kTarget, "Agent begin_conversation failed for '{}': {}", launch.agent_id, error.display());
    capture(services_, "session_spawn_failed", {{"agent", launch.agent_id}, {"code", kInitFailed}});
    terminate_process_gracefully(*launch.process);
    if (error.kind == adapters::AdapterError::Kind::ResumeFailed && launch.binding) {
      launch.binding->harness_state.conversation_id.reset();
      if (auto saved = ctx_->work_items->save(item); !saved)
        log::warn(kTarget, "Failed to clear unresumable conversation id for {}: {}", launch.id_text,
                  saved.error().display());
    }
    return unexpected(SessionServiceError::agent(launch.agent_id, std::string(kInitFailed),
                                                 "Agent initialization failed: " + error.display()));
  }
  launch.start = std::move(*started);
  return {};
}

Result<void, SessionServiceError> SessionLifecycle::take_conversation_start(Launch& launch) {
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;

  // What the conversation's start told about models, modes and commands. An
  // empty list tells nothing: the cached or discovered models stay in use.
  std::vector<adapters::ModelOption> models;
  if (launch.start.models && !launch.start.models->empty()) {
    models = *launch.start.models;
    agents::write_models_cache(launch.agent_id, models);
  } else if (launch.descriptor->caps.supports_model_discovery) {
    models = agents::read_models_cache(launch.agent_id);
    if (models.empty()) {
      if (auto listed = launch.adapter->list_models_cli(); listed && *listed && !(*listed)->empty()) {
        models = std::move(**listed);
        agents::write_models_cache(launch.agent_id, models);
      }
    }
  }
  if (!models.empty() && req.event_sink) req.event_sink->models(launch.id, json_array_of(models));
  if (launch.start.modes) engine::agents::write_mode_taxonomy_cache(launch.agent_id, *launch.start.modes);
  if (!launch.model) {
    launch.model = launch.adapter->current_model();
    item.current_model = launch.model;
  }
  if (launch.start.slash_commands && !launch.start.slash_commands->get().empty() && req.event_sink)
    req.event_sink->slash_commands(launch.id, launch.start.slash_commands->get(), item.working_directory);

  // The conversation that was started.
  if (launch.binding) {
    const core::HarnessConversationState saved = launch.binding->harness_state;
    launch.binding->harness_state =
        record_started_conversation(launch.binding->harness_state, launch.start.conversation_id);
    const auto& reported = launch.start.conversation_id;
    if (launch.settings.resuming && saved.conversation_id && !saved.conversation_id->empty() && reported &&
        !reported->empty() && *reported != *saved.conversation_id &&
        !saved.metadata.contains("fork_pending")) {
      log::warn(
          kTarget,
          "Session {} could not resume conversation {}; harness started {} instead (prior context dropped)",
          launch.id_text, *saved.conversation_id, *reported);
      append_session_warning(
          *launch.writer, *ctx_->dispatcher, launch.id,
          "Could not restore the previous conversation, so a fresh one was started. Earlier "
          "messages in this session are not visible to the agent.");
    }
  }

  if (launch.fresh_after_lost_resume)
    append_session_warning(*launch.writer, *ctx_->dispatcher, launch.id,
                           "Could not restore the previous conversation, so a fresh one was started. Earlier "
                           "messages in this session are not visible to the agent.");

  // The final permission mode.
  launch.permission_mode = permission_mode_or_default(launch.spawn_mode);
  if (!launch.explicit_mode && launch.start.modes) {
    const auto& available = launch.start.modes->available;
    const bool default_offered =
        launch.valid_default_mode && std::any_of(available.begin(), available.end(), [&](const auto& m) {
          return m.id == *launch.valid_default_mode;
        });
    if (!default_offered && !launch.start.modes->current_id.empty())
      launch.permission_mode = launch.start.modes->current_id;
  }

  // The user row of the first turn.
  if (req.message && !launch.user_row) {
    if (auto persisted = persist_first_user_row(launch); !persisted) {
      terminate_process_gracefully(*launch.process);
      return persisted;
    }
  }
  if (launch.user_row)
    (void)ctx_->dispatcher->dispatch(
        EngineEvent(SessionEvent{SessionEventKind::Message, launch.id, launch.user_row->value}));
  return {};
}

void SessionLifecycle::start_output_reader(Launch& launch) {
  const LaunchRequest& req = launch.request;
  const core::Uuid session_id = launch.id;
  launch.state = std::make_shared<ProcessState>();
  launch.state->process = launch.process;
  auto last_activity = std::make_shared<std::atomic<std::int64_t>>(core::now_ms());
  auto [gate_tx, gate_rx] = core::oneshot<bool>();
  launch.gate = std::move(gate_tx);
  launch.generation = ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { return registry.next_generation(session_id); });
  engine::sessions::reader::StdoutReaderConfig reader;
  engine::sessions::reader::ReaderServices& rs = reader.services;
  rs.work_item_id = session_id;
  rs.generation = launch.generation;
  rs.last_output_at_ms = last_activity;
  rs.adapter = launch.adapter;
  rs.adapter_family = launch.family;
  rs.agent_stdin = launch.process;
  rs.processes = ctx_->process_manager;
  rs.session_writer = launch.writer;
  rs.dispatcher = ctx_->dispatcher;
  rs.work_items = ctx_->work_items;
  rs.work_item_cache = ctx_->work_item_cache;
  rs.wake_service = ctx_->assistant_wake.get();
  rs.session_events = req.event_sink;
  rs.ui_events = [ctx = std::weak_ptr<AppContext>(ctx_)](cloud::CloudStateEvent event) {
    if (auto live = ctx.lock()) live->send_cloud_state(std::move(event));
  };
  rs.relay_connection = ctx_->relay_connection;
  rs.published_sessions = ctx_->published_sessions;
  rs.session_outlines = ctx_->session_outlines;
  rs.provider_usage = ctx_->provider_usage_cache;
  rs.mcp = services_.mcp;
  rs.mcp_spawn_config = launch.cleanup_file;
  rs.agent_pids_dir = ctx_->agent_pids_dir;
  rs.working_dir = launch.item.working_directory;
  if (auto agents_file = ctx_->agents_file_path()) rs.agents_file_path = agents_file->string();
  if (launch.mcp) rs.mcp_server_name = "tavrin";
  if (launch.assistant) rs.assistant_id = launch.assistant->assistant_id;
  rs.harness_account_id = launch.item.harness_account_id;
  rs.resume_requested = req.intent != LaunchIntent::Start;
  if (services_.on_agent_event)
    rs.on_event = [hook = services_.on_agent_event, session_id](const adapters::AdapterEvent& event) {
      hook(session_id, event);
    };
  reader.registered_rx = std::move(gate_rx);
  reader.stderr_lines = std::move(launch.process->stderr_tap.lines);
  launch.process->stderr_tap.lines.reset();
  launch.reader_services = rs;
  launch.reader = engine::sessions::reader::StdoutReader::start(std::move(reader));
  {
    std::lock_guard lock(readers_mutex_);
    readers_[session_id] = launch.reader;
  }
}

void SessionLifecycle::register_process(Launch& launch) {
  const LaunchRequest& req = launch.request;
  core::WorkItemFull& item = launch.item;
  const adapters::Capabilities& caps = launch.descriptor->caps;

  // What the launch settled.
  if (req.message) {
    if (!item.branch && !item.working_directory.empty()) {
      if (auto branch = live_branch_of(item.working_directory)) item.branch = std::move(branch);
    }
    item.current_task = summarize_current_task(*req.message);
  }
  if (req.intent == LaunchIntent::Start) item.started_at = core::now();
  item.last_active_at = core::now();
  item.status = launch.target;
  if (!launch.explicit_mode) item.permission_mode = launch.permission_mode;

  // A rename made while the launch ran survives.
  launch.item_lock = ctx_->work_items->lock_item(launch.id);
  if (auto stored = ctx_->work_items->load(launch.id)) {
    item.name = stored->name;
    item.name_source = stored->name_source;
  }
  auto wake = ctx_->assistant_wake.get();
  std::optional<assistants::AssistantWakeContext> follow_up;
  if (wake) follow_up = wake->note_session_status_change(launch.id);
  write_agent_pid_record(ctx_->agent_pids_dir, launch.pid, launch.agent_id, launch.descriptor->cli_binary);

  // From here on the process belongs to the registry and its reader.
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    ManagedProcess entry;
    entry.pid = launch.pid;
    entry.generation = launch.generation;
    entry.state = launch.state;
    entry.superseded = launch.reader_services.superseded;
    entry.last_output_at_ms = launch.reader_services.last_output_at_ms;
    entry.agent_id = launch.agent_id;
    entry.permission_mode = launch.permission_mode;
    entry.model = launch.model;
    entry.reasoning_effort = launch.reasoning_effort;
    if (launch.binding) entry.session_record = launch.binding->harness_state;
    entry.adapter = launch.adapter;
    entry.own_mcp_configured = launch.mcp.has_value();
    entry.reader = launch.reader;
    registry.insert(launch.id, std::move(entry));
    registry.store_orchestration_context(launch.id, launch.generation, launch.orchestration);
  });
  launch.registered = true;

  // The registered session is saved and announced.
  ctx_->persist_work_item(item);
  if (launch.helper_missing && caps.mcp_setup != McpSetup::WorkspaceConfig &&
      caps.mcp_setup != McpSetup::None && req.event_sink)
    req.event_sink->mcp_status(launch.id,
                               nlohmann::json::array({{{"name", "tavrin"}, {"status", "unavailable"}}}));
  if (wake && follow_up) {
    wake->on_session_turn_event(*follow_up);
    wake->spawn_delegation_inbox_wakes(*follow_up);
  }
  publish_update(*ctx_, item);
  launch.item_lock.unlock();
}

void SessionLifecycle::announce_start(Launch& launch) {
  // The events the conversation's start produced.
  for (const auto& event : launch.start.events) launch.reader->handle_event(event);

  // The relay hears the session's settings.
  if (services_.publish_session_settings)
    services_.publish_session_settings({launch.id, launch.agent_id, launch.permission_mode,
                                        launch.reasoning_effort, launch.item.current_model});
}

Result<void, SessionServiceError> SessionLifecycle::deliver_first_turn(Launch& launch) {
  const adapters::Capabilities& caps = launch.descriptor->caps;
  adapters::ManagedProcess& process = *launch.state->process;

  if (caps.turn_delivery == adapters::TurnDelivery::SpawnArgRespawn) {
    if (launch.first_turn) launch.orchestration->first_turn_delivered = true;
    (void)launch.gate.send(true);
  } else {
    if (launch.request.permission_mode) {
      core::LockGuard turn_lock = launch.state->lock->lock();
      if (auto set = launch.adapter->set_permission_mode(process, *launch.request.permission_mode); !set)
        log::warn(kTarget, "set_permission_mode failed for {} ({}): {}; continuing", launch.agent_id,
                  *launch.request.permission_mode, set.error().display());
    }
    if (!launch.first_turn) {
      (void)launch.gate.send(true);
    } else {
      if (launch.mcp_ready_wait && services_.mcp.ready) {
        auto waiter = services_.mcp.ready->register_waiter(launch.id);
        bool ready = std::holds_alternative<McpReadyRegistry::AlreadyReady>(waiter);
        if (!ready) {
          auto& receiver = std::get<core::OneShotReceiver<std::monostate>>(waiter);
          ready = receiver.recv_for(services_.mcp_ready_timeout).has_value();
        }
        if (ready) {
          log::debug(kTarget, "tavrin MCP server ready for {}; releasing initial turn", launch.id_text);
        } else {
          log::warn(kTarget,
                    "tavrin MCP server readiness not confirmed for {} within {}s; sending initial turn "
                    "anyway (Tavrin "
                    "MCP tools may briefly be unavailable to the agent)",
                    launch.id_text,
                    std::chrono::duration_cast<std::chrono::seconds>(services_.mcp_ready_timeout).count());
        }
      }
      const orchestration::FirstTurn& first = *launch.first_turn;
      adapters::UserTurn turn;
      turn.message = first.text;
      turn.attachments = json_array_of(first.attachments);
      turn.context_items = json_array_of(first.context_items);
      turn.collaboration_mode = launch.collaboration_mode;
      turn.model = launch.item.current_model;
      turn.reasoning_effort = launch.reasoning_effort;
      core::LockGuard turn_lock = launch.state->lock->lock();
      auto sent = launch.adapter->send_turn(process, turn);
      if (sent) {
        launch.orchestration->first_turn_delivered = true;
        turn_lock.unlock();
        (void)launch.gate.send(true);
      } else {
        turn_lock.unlock();
        const std::string error = sent.error().display();
        log::error(kTarget, "send_turn failed for {} on lifecycle: {}", launch.agent_id, error);
        mark_session_failed(*ctx_, launch.id, error);
        publish_session_error_row(*ctx_, launch.id, "Agent did not accept turn: " + error,
                                  std::string(kSendFailed));
        terminate_process_gracefully(process);
        launch.gate = core::OneShotSender<bool>();  // closes the gate: the reader stops
        const bool removed = ctx_->process_manager->with_registry(
            [&](ProcessRegistry& registry) { return registry.retire(launch.id, launch.generation); });
        if (removed && launch.cleanup_file) mcp_config::delete_mcp_spawn_config(*launch.cleanup_file);
        revoke_mcp_registrations(services_.mcp, launch.id);
        return unexpected(SessionServiceError::agent(launch.agent_id, std::string(kSendFailed),
                                                     "Failed to send initial message: " + error));
      }
    }
  }

  align_harness_settings(launch);
  log::info(kTarget, "Lifecycle completed for work_item_id={}, agent={}, generation={}", launch.id_text,
            launch.agent_id, launch.generation);
  return {};
}

void SessionLifecycle::align_harness_settings(Launch& launch) {
  const adapters::Capabilities& caps = launch.descriptor->caps;
  // Bring the harness in line with what the session settled, in the background.
  if (launch.start.modes && caps.mode_change_strategy == adapters::ChangeStrategy::AdapterRpc &&
      launch.permission_mode != launch.start.modes->current_id &&
      std::any_of(launch.start.modes->available.begin(), launch.start.modes->available.end(),
                  [&](const auto& m) { return m.id == launch.permission_mode; }))
    align_harness_mode(launch.state, launch.adapter, launch.permission_mode);
  if (caps.model_change_strategy == adapters::ChangeStrategy::AdapterRpc && launch.model &&
      !launch.descriptor->profile.model_set_at_spawn)
    align_harness_model(launch.state, launch.adapter, *launch.model);
}

}  // namespace tavrin::engine::sessions::launch
