#pragma once

// Starting a session's agent process: the one place where a session's
// harness, adapter, account, model, modes, system prompt, MCP wiring and
// session log come together. `launch_session` is the only way in: it holds
// the session start claim for the whole launch, runs `run_lifecycle`, and
// when a launch fails before its process was registered it marks the session
// failed and tells the front end.
//
// A launch runs synchronously on the calling thread and blocks on files and
// child processes; its output reader then runs on a thread of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "adapters/adapter_types.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/launch/mcp_spawn.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::reader {
class StdoutReader;
}  // namespace tavrin::engine::sessions::reader

namespace tavrin::engine::sessions::launch {

/// The system prompt every session but an assistant's gets.
extern const std::string_view kSessionPreamble;

/// Where the command-line program's installer is fetched from; configuration.
inline constexpr std::string_view kDefaultCliInstallerUrl = "https://tavrin.dev/install-cli.sh";

/// The session warning shown when `tavrin-mcp` could not be found.
std::string helper_missing_warning(std::string_view installer_url);

/// A session's settings as the relay hears them after a launch.
struct SessionSettingsSnapshot {
  core::Uuid session_id;
  std::string agent_id;
  std::optional<std::string> permission_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> current_model;
};

/// What a launch needs besides the engine context.
struct LifecycleServices {
  /// The loopback server's registries.
  McpRegistries mcp;
  /// The loopback server's port; 0 (or none set) while it is not running.
  std::function<std::uint16_t()> loopback_port;
  /// Whether the computer-use service currently holds its helper.
  std::function<bool()> computer_use_ready;
  /// Usage events (`session_spawned`, `session_spawn_failed`); none: not sent.
  std::function<void(std::string_view event, const core::JsonValue& properties)> capture_event;
  /// Sends a session's settings to the relay; none: not sent.
  std::function<void(const SessionSettingsSnapshot&)> publish_session_settings;
  /// Applies an event of a live agent's output (the output reader's handler).
  std::function<void(const core::Uuid& session_id, const adapters::AdapterEvent& event)> on_agent_event;
  /// How long a first turn waits for the MCP helper's ready report.
  std::chrono::milliseconds mcp_ready_timeout{60'000};
  /// The host's system-level Gemini settings.
  std::filesystem::path gemini_platform_settings = "/etc/gemini-cli/settings.json";
  std::string cli_installer_url = std::string(kDefaultCliInstallerUrl);
};

class SessionLifecycle {
 public:
  SessionLifecycle(std::shared_ptr<AppContext> ctx, LifecycleServices services);

  /// Launches the session under its start claim (or the claim the calling
  /// operation already holds). Fails with "Session is already starting"
  /// while another lifecycle operation of the session runs. A launch that
  /// fails after marking the session running, before its process was
  /// registered, marks it failed and publishes the error row
  /// "Failed to start session: {}" (code `session_start_failed`).
  Result<void, SessionServiceError> launch_session(const core::Uuid& session_id, LaunchRequest request);

  /// The launch itself, from the guards to the first turn; only
  /// `launch_session` calls it. What a failure leaves behind is undone as far
  /// as the launch got, except the session's status.
  Result<void, SessionServiceError> run_lifecycle(const core::Uuid& session_id, LaunchRequest request);

  /// The output reader of the session's latest launch in this engine, if any.
  std::shared_ptr<engine::sessions::reader::StdoutReader> reader(const core::Uuid& session_id) const;

 private:
  struct Launch;

  // The steps of a launch, in the order `run_lifecycle` takes them.
  /// The work item under its lock, the status the launch aims at, the first
  /// turn and the orchestration context.
  Result<void, SessionServiceError> load_work_item(Launch& launch);
  /// The agent, its harness, its launch defaults and the account it runs under.
  Result<void, SessionServiceError> resolve_agent_and_account(Launch& launch);
  /// Records a running target, then lets go of the work item.
  void mark_running(Launch& launch);
  /// The adapter family, the program, and the adapter for it.
  Result<void, SessionServiceError> prepare_adapter(Launch& launch);
  /// Where a new session's work starts from.
  void record_git_baseline(Launch& launch);
  /// The session preamble, or the assistant's configured system prompt.
  void plan_system_prompt(Launch& launch);
  /// Whether the session may take its title from its first message.
  void check_initial_title(Launch& launch);
  /// The MCP servers the agent gets besides the system's own.
  void collect_mcp_servers(Launch& launch);
  /// The MCP helper and the per-launch MCP configuration.
  void prepare_mcp_config(Launch& launch);
  /// The adapter's own preparation of the working directory.
  void prepare_workspace(Launch& launch);
  /// The session log, opened with the warnings so far ahead of the conversation.
  Result<void, SessionServiceError> open_session_log(Launch& launch);
  /// The model, the permission mode, the collaboration mode and the effort.
  Result<void, SessionServiceError> choose_settings(Launch& launch);
  /// Writes the user row of the first turn.
  Result<void, SessionServiceError> persist_first_user_row(Launch& launch);
  /// The spawn configuration, then the agent process.
  Result<void, SessionServiceError> spawn_agent(Launch& launch);
  /// Starts the process of the spawn configuration.
  Result<void, SessionServiceError> start_agent_process(Launch& launch);
  /// Opens or resumes the conversation; a lost one is replaced by a fresh one.
  Result<void, SessionServiceError> start_conversation(Launch& launch);
  /// What the conversation's start told, the final permission mode and the
  /// user row of the first turn.
  Result<void, SessionServiceError> take_conversation_start(Launch& launch);
  /// The process state and its output reader, held at the gate.
  void start_output_reader(Launch& launch);
  /// Writes back what the launch settled and registers the process.
  void register_process(Launch& launch);
  /// Applies the start's events and publishes the session's settings.
  void announce_start(Launch& launch);
  /// Sends the first turn (or opens the gate), then aligns the harness.
  Result<void, SessionServiceError> deliver_first_turn(Launch& launch);
  /// Applies the settled mode and model over the protocol, in the background.
  void align_harness_settings(Launch& launch);

  std::shared_ptr<AppContext> ctx_;
  LifecycleServices services_;
  mutable std::mutex readers_mutex_;
  std::unordered_map<core::Uuid, std::shared_ptr<engine::sessions::reader::StdoutReader>> readers_;
};

}  // namespace tavrin::engine::sessions::launch
