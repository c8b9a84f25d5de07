#pragma once

// What a session launch is asked to do, the status it aims at, the allowed
// session status transitions, and the two ways a failed launch is recorded:
// the session marked failed, and an error row published to the front end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::launch {

/// Why a session is launched.
enum class LaunchIntent { Start, Resume, ResumeWithMessage, WarmResume };

/// "start", "resume", "resume_with_message" or "warm_resume".
std::string_view telemetry_name(LaunchIntent intent);

/// Where a launch reports what the front end shows beside the conversation.
class SessionEventSink {
 public:
  virtual ~SessionEventSink() = default;
  /// The models the agent offers (a JSON array of model options).
  virtual void models(const core::Uuid& session_id, const nlohmann::json& models) = 0;
  /// The agent's slash commands, for the working directory.
  virtual void slash_commands(const core::Uuid& session_id, const nlohmann::json& commands,
                              const std::string& working_directory) = 0;
  /// The status of the session's MCP servers (a JSON array of {name, status}).
  virtual void mcp_status(const core::Uuid& session_id, const nlohmann::json& servers) = 0;
  /// A prompt appeared or was withdrawn: the tray may want the user's eye.
  /// Hosts without a tray keep the default, which does nothing.
  virtual void tray_attention() {}
  /// The session's context was cleared; its context generation is now `generation`.
  virtual void session_cleared(const core::Uuid& /*session_id*/, std::uint64_t /*generation*/) {}
};

/// The starting point of a new session's work in its working directory.
struct GitBaseline {
  std::optional<std::string> base_commit_sha;
  std::vector<std::string> untracked_files;
};

/// Finds the base commit and untracked files of a working directory.
class GitBaselineProbe {
 public:
  virtual ~GitBaselineProbe() = default;
  /// None when the directory is no repository or git fails.
  virtual std::optional<GitBaseline> probe(const std::filesystem::path& working_directory) = 0;
};

/// The input of a launch besides the engine context and the session id.
struct LaunchRequest {
  LaunchIntent intent = LaunchIntent::Start;
  /// The user's message that becomes the first turn; optional for Resume only.
  std::optional<std::string> message;
  std::optional<std::vector<core::AttachmentInput>> attachments;
  std::optional<std::vector<core::ContextItem>> context_items;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> model;
  std::optional<std::string> harness_account_id;
  /// Written as the metadata of the persisted user row.
  std::optional<core::JsonMap> user_row_metadata;
  /// The persisted user row's id when the caller handed it out already.
  std::optional<std::string> user_row_id;
  std::shared_ptr<SessionEventSink> event_sink;
  std::shared_ptr<GitBaselineProbe> git_baseline;
};

/// The status a launch gives the session: running, except for a Resume
/// without a message of a stopped or failed session, which becomes ready.
core::WorkItemStatus launch_target_status(const LaunchRequest& request, core::WorkItemStatus current);

/// True when a session may go from `current` to `target`; a status may
/// always stay as it is, and nothing becomes interrupted from running.
bool is_status_transition_allowed(core::WorkItemStatus current, core::WorkItemStatus target);

/// Launch failure codes of the agent error.
inline constexpr std::string_view kUnknownAgent = "unknown_agent";
inline constexpr std::string_view kDetectionFailed = "detection_failed";
inline constexpr std::string_view kSpawnFailed = "spawn_failed";
inline constexpr std::string_view kInitFailed = "init_failed";
inline constexpr std::string_view kSendFailed = "send_failed";

/// Marks the session failed with `error` under its work-item lock, tells the
/// assistant wake service, saves and publishes it. A session whose work item
/// cannot be loaded is left alone, silently.
void mark_session_failed(AppContext& ctx, const core::Uuid& session_id, const std::string& error);

/// Publishes an `error` row (message, code, not recoverable) for the session
/// on the event bus. It is not written to the session log.
void publish_session_error_row(AppContext& ctx, const core::Uuid& session_id, std::string message,
                               std::string code);

}  // namespace tavrin::engine::sessions::launch
