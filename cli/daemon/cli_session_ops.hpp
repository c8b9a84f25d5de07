#pragma once

// The daemon's session operations: each checks or gathers its inputs and
// calls the engine routine that does the work, with the daemon's logging
// session event sink and the git baseline probe. It works on the engine
// context the caller passes in and passes the extra values through unchanged.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <mutex>

#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine::mcp_http_server {
struct ServerContext;
}
namespace tavrin::engine::sessions::launch {
class SessionLifecycle;
}  // namespace tavrin::engine::sessions::launch

namespace tavrin::cli::daemon {

/// Most attachments plus context items one message may carry.
inline constexpr std::size_t kMessageEntryCap = 32;

/// The launch kinds of the daemon's three launching operations.
enum class LaunchKind { Fresh, Resume, Relaunch };

/// `Kind { field: value, ... }` with text values quoted, as the daemon's
/// operations report some engine errors.
std::string debug_rendering(const engine::sessions::SessionServiceError& error);

/// The launch kind `run_lifecycle` picks for an item: a relaunch when the
/// item's agent binding names a session log (never for an assistant), else fresh.
LaunchKind relaunch_kind(const core::WorkItemFull& item);

/// The count check of a message's entries: the validation error on
/// "attachments" above 32.
Result<void, engine::sessions::SessionServiceError> check_message_entries(
    const engine::sessions::MessageInputs& inputs);

class CliSessionOps : public engine::sessions::SessionOps,
                      public std::enable_shared_from_this<CliSessionOps> {
 public:
  /// `server` gives the launches the loopback server's registries and port.
  CliSessionOps(std::shared_ptr<engine::sessions::launch::SessionEventSink> events,
                std::shared_ptr<engine::mcp_http_server::ServerContext> server);
  ~CliSessionOps() override;

  Result<void, std::string> start_session(engine::AppContext& ctx, const core::Uuid& work_item_id,
                                          std::string prompt, engine::sessions::MessageInputs inputs,
                                          std::optional<std::string> model,
                                          std::optional<std::string> harness_account_id) override;
  Result<void, std::string> resume_session(engine::AppContext& ctx, const core::Uuid& work_item_id,
                                           std::optional<std::string> prompt,
                                           std::optional<std::string> permission_mode,
                                           std::optional<std::string> collaboration_mode,
                                           std::optional<std::string> reasoning_effort) override;
  Result<void, std::string> run_lifecycle(engine::AppContext& ctx, const core::Uuid& work_item_id,
                                          std::string prompt,
                                          engine::sessions::MessageInputs inputs) override;
  Result<void, std::string> send_message(engine::AppContext& ctx, const core::Uuid& work_item_id,
                                         std::string text, engine::sessions::MessageInputs inputs) override;
  Result<void, std::string> clear_context(engine::AppContext& ctx, const core::Uuid& work_item_id) override;
  Result<void, std::string> interrupt_session(engine::AppContext& ctx,
                                              const core::Uuid& work_item_id) override;
  Result<void, engine::sessions::SessionServiceError> steer_session(engine::AppContext& ctx,
                                                                    const core::Uuid& work_item_id,
                                                                    std::string text) override;
  std::optional<nlohmann::json> seed_model_cache(const std::string& agent_id) override;
  nlohmann::json discover_slash_commands(const std::string& project_folder) override;
  std::optional<std::string> frontmatter_description(const std::string& text) override;
  /// The engine's slash-command rules with the home folder `HOME` names.
  std::vector<engine::sessions::SlashCommandInfo> describe_slash_commands(
      const std::vector<std::string>& names, const std::filesystem::path& working_dir) override;

  /// The session lifecycle the launches run through (made on first use).
  std::shared_ptr<engine::sessions::launch::SessionLifecycle> lifecycle(engine::AppContext& ctx);

  /// The launch request the three launching operations build.
  engine::sessions::launch::LaunchRequest launch_request(LaunchKind kind, std::optional<std::string> prompt,
                                                         engine::sessions::MessageInputs inputs,
                                                         std::optional<std::string> model,
                                                         std::optional<std::string> harness_account_id) const;

 private:
  Result<void, engine::sessions::SessionServiceError> launch(engine::AppContext& ctx, const core::Uuid& id,
                                                             engine::sessions::launch::LaunchRequest request);

  std::shared_ptr<engine::sessions::launch::SessionEventSink> events_;
  std::shared_ptr<engine::sessions::launch::GitBaselineProbe> baseline_;
  std::shared_ptr<engine::mcp_http_server::ServerContext> server_;
  std::mutex lifecycle_mutex_;
  std::shared_ptr<engine::sessions::launch::SessionLifecycle> lifecycle_;
};

}  // namespace tavrin::cli::daemon
