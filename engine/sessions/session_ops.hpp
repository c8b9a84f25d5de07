#pragma once

// The host's session operations: how the engine's schedule service, wake
// cycle, session control, loopback routes and relay loop start, resume,
// relaunch, message and clear sessions through the program that hosts the
// engine (the desktop or the daemon). Errors cross this boundary as text.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions::launch {
class SessionEventSink;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::engine::sessions {

/// A slash command with its description, when one was found.
struct SlashCommandInfo {
  std::string name;
  std::optional<std::string> description;
  friend bool operator==(const SlashCommandInfo&, const SlashCommandInfo&) = default;
};

/// The parts of a message besides its text.
struct MessageInputs {
  std::optional<std::vector<core::AttachmentInput>> attachments;
  std::optional<std::vector<core::ContextItem>> context_items;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> reasoning_effort;
  /// Who sent the prompt (`sender_type`, `sender_id`, `sender_name`); the
  /// user row's metadata is built from it.
  std::optional<core::JsonMap> sender_metadata;
};

class SessionOps {
 public:
  virtual ~SessionOps() = default;

  /// Starts the work item's session with a first prompt.
  virtual Result<void, std::string> start_session(AppContext& ctx, const core::Uuid& work_item_id,
                                                  std::string prompt, MessageInputs inputs,
                                                  std::optional<std::string> model,
                                                  std::optional<std::string> harness_account_id) = 0;
  /// Resumes a stopped session, with or without a prompt.
  virtual Result<void, std::string> resume_session(AppContext& ctx, const core::Uuid& work_item_id,
                                                   std::optional<std::string> prompt,
                                                   std::optional<std::string> permission_mode,
                                                   std::optional<std::string> collaboration_mode,
                                                   std::optional<std::string> reasoning_effort) = 0;
  /// Launches an existing work item, continuing its agent session when it has one.
  virtual Result<void, std::string> launch_lifecycle(AppContext& ctx, const core::Uuid& work_item_id,
                                                     std::string prompt, MessageInputs inputs) = 0;
  /// Sends a message to the session.
  virtual Result<void, std::string> send_message(AppContext& ctx, const core::Uuid& work_item_id,
                                                 std::string text, MessageInputs inputs) = 0;
  /// Clears the session's context.
  virtual Result<void, std::string> clear_context(AppContext& ctx, const core::Uuid& work_item_id) = 0;
  /// The host's session event sink, which a clear reached through sending
  /// tells; none when the host has none.
  virtual std::shared_ptr<launch::SessionEventSink> session_events() { return nullptr; }
  /// Interrupts the session's running turn.
  virtual Result<void, std::string> interrupt_session(AppContext& ctx, const core::Uuid& work_item_id) = 0;
  /// Steers the running turn with a further text.
  virtual Result<void, SessionServiceError> steer_session(AppContext& ctx, const core::Uuid& work_item_id,
                                                          std::string text) = 0;
  /// The agent's cached model list (a JSON array), or none.
  virtual std::optional<nlohmann::json> seed_model_cache(const std::string& agent_id) = 0;
  /// The slash commands of a project folder (a JSON array).
  virtual nlohmann::json discover_slash_commands(const std::string& project_folder) = 0;
  /// The description in a text's leading front-matter block, or none.
  virtual std::optional<std::string> frontmatter_description(const std::string& text) = 0;
  /// One description per command name, in the order given (see the host's rules).
  virtual std::vector<SlashCommandInfo> describe_slash_commands(const std::vector<std::string>& names,
                                                                const std::filesystem::path& working_dir) = 0;
};

}  // namespace tavrin::engine::sessions
