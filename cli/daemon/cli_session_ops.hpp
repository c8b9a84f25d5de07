#pragma once

// The daemon's session operations: each checks or gathers its inputs and
// calls the engine routine that does the work, with the daemon's logging
// session event sink and the git baseline probe. It works on the engine
// context the caller passes in and passes the extra values through unchanged.

#include <memory>
#include <optional>
#include <string>

#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine::mcp_http_server {
struct ServerContext;
}

namespace tavrin::cli::daemon {

/// Most attachments plus context items one message may carry.
inline constexpr std::size_t kMessageEntryCap = 32;

using engine::sessions::debug_rendering;
using engine::sessions::LaunchKind;
using engine::sessions::relaunch_kind;

/// The count check of a message's entries: the validation error on
/// "attachments" above 32.
Result<void, engine::sessions::SessionServiceError> check_message_entries(
    const engine::sessions::MessageInputs& inputs);

class CliSessionOps : public engine::sessions::LifecycleSessionOps,
                      public std::enable_shared_from_this<CliSessionOps> {
 public:
  /// `server` gives the launches the loopback server's registries and port.
  CliSessionOps(std::shared_ptr<engine::sessions::launch::SessionEventSink> events,
                std::shared_ptr<engine::mcp_http_server::ServerContext> server);
  ~CliSessionOps() override;

  std::optional<nlohmann::json> seed_model_cache(const std::string& agent_id) override;
  nlohmann::json discover_slash_commands(const std::string& project_folder) override;
  std::optional<std::string> frontmatter_description(const std::string& text) override;
  /// The engine's slash-command rules with the home folder `HOME` names.
  std::vector<engine::sessions::SlashCommandInfo> describe_slash_commands(
      const std::vector<std::string>& names, const std::filesystem::path& working_dir) override;

  /// The session lifecycle the launches run through.
  std::shared_ptr<engine::sessions::launch::SessionLifecycle> lifecycle(engine::AppContext&) const {
    return LifecycleSessionOps::lifecycle();
  }
};

}  // namespace tavrin::cli::daemon
