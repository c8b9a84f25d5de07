#include "cli/daemon/cli_session_ops.hpp"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/app_context.hpp"
#include "engine/git/baseline_probe.hpp"
#include "engine/host_ops/slash_commands.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/launch/session_lifecycle.hpp"

namespace tavrin::cli::daemon {

namespace {

using engine::sessions::MessageInputs;
using engine::sessions::SessionServiceError;
using engine::sessions::launch::LaunchIntent;
using engine::sessions::launch::LaunchRequest;

// The session side asks for the baseline through its own interface; git answers it.
class GitBaseline final : public engine::sessions::launch::GitBaselineProbe {
 public:
  std::optional<engine::sessions::launch::GitBaseline> probe(const std::filesystem::path& dir) override {
    engine::sessions::launch::GitBaseline baseline;
    baseline.base_commit_sha = git_.base_commit(dir);
    if (!baseline.base_commit_sha) return std::nullopt;
    baseline.untracked_files = git_.untracked_files(dir);
    return baseline;
  }

 private:
  engine::git::GitCliBaselineProbe git_;
};

// The session routines the daemon reaches that come with the session
// operations subsystem; until then they refuse.
SessionServiceError not_available(std::string_view what) {
  return SessionServiceError::internal(fmt::format("{} is not available in this build", what));
}

}  // namespace

std::string debug_rendering(const SessionServiceError& error) {
  using Kind = SessionServiceError::Kind;
  auto q = [](const std::string& text) { return core::rust_debug_string(text); };
  switch (error.kind) {
    case Kind::NotFound:
      return fmt::format("NotFound {{ resource: {}, id: {} }}", q(error.resource), q(error.id));
    case Kind::Agent:
      return fmt::format("AgentError {{ agent_id: {}, code: {}, message: {} }}", q(error.agent_id),
                         q(error.agent_code), q(error.message));
    case Kind::Validation:
      return fmt::format("ValidationError {{ field: {}, message: {} }}", q(error.field), q(error.message));
    case Kind::InvalidState:
      return fmt::format("InvalidState {{ current_state: {}, attempted_action: {}, message: {} }}",
                         q(error.current), q(error.operation), q(error.message));
    case Kind::Internal:
      return fmt::format("Internal {{ message: {} }}", q(error.message));
  }
  return error.display();
}

LaunchKind relaunch_kind(const core::WorkItemFull& item) {
  if (std::holds_alternative<core::AssistantKind>(item.kind)) return LaunchKind::Fresh;
  const auto* agent = item.agent();
  return agent && agent->session_path ? LaunchKind::Relaunch : LaunchKind::Fresh;
}

Result<void, SessionServiceError> check_message_entries(const MessageInputs& inputs) {
  const std::size_t count = (inputs.attachments ? inputs.attachments->size() : 0) +
                            (inputs.context_items ? inputs.context_items->size() : 0);
  if (count > kMessageEntryCap) {
    return unexpected(SessionServiceError::validation(
        "attachments",
        fmt::format("too many message entries: {} exceeds the {} total cap", count, kMessageEntryCap)));
  }
  return {};
}

CliSessionOps::CliSessionOps(std::shared_ptr<engine::sessions::launch::SessionEventSink> events,
                             std::shared_ptr<engine::mcp_http_server::ServerContext> server)
    : events_(std::move(events)), baseline_(std::make_shared<GitBaseline>()), server_(std::move(server)) {}

CliSessionOps::~CliSessionOps() = default;

std::shared_ptr<engine::sessions::launch::SessionLifecycle> CliSessionOps::lifecycle(
    engine::AppContext& ctx) {
  std::lock_guard lock(lifecycle_mutex_);
  if (!lifecycle_) {
    engine::sessions::launch::LifecycleServices services;
    services.mcp = {server_->capabilities, server_->bootstraps, server_->ready};
    // The port is read at each launch: the server starts after these operations exist.
    services.loopback_port = [paths = ctx.paths] {
      auto text = core::read_file(paths->mcp_port_file);
      if (!text) return std::uint16_t{0};
      try {
        return static_cast<std::uint16_t>(std::stoul(std::string(core::trim(*text))));
      } catch (...) {
        return std::uint16_t{0};
      }
    };
    lifecycle_ =
        std::make_shared<engine::sessions::launch::SessionLifecycle>(server_->app, std::move(services));
  }
  return lifecycle_;
}

LaunchRequest CliSessionOps::launch_request(LaunchKind kind, std::optional<std::string> prompt,
                                            MessageInputs inputs, std::optional<std::string> model,
                                            std::optional<std::string> harness_account_id) const {
  LaunchRequest request;
  switch (kind) {
    case LaunchKind::Fresh:
      request.intent = LaunchIntent::Start;
      break;
    case LaunchKind::Resume:
      request.intent = LaunchIntent::Resume;
      break;
    case LaunchKind::Relaunch:
      request.intent = LaunchIntent::ResumeWithMessage;
      break;
  }
  request.message = std::move(prompt);
  request.attachments = std::move(inputs.attachments);
  request.context_items = std::move(inputs.context_items);
  request.permission_mode = std::move(inputs.permission_mode);
  request.collaboration_mode = std::move(inputs.collaboration_mode);
  request.reasoning_effort = std::move(inputs.reasoning_effort);
  request.model = std::move(model);
  request.harness_account_id = std::move(harness_account_id);
  request.user_row_metadata = std::move(inputs.extra);
  request.event_sink = events_;
  request.git_baseline = baseline_;
  return request;
}

Result<void, SessionServiceError> CliSessionOps::launch(engine::AppContext& ctx, const core::Uuid& id,
                                                        LaunchRequest request) {
  return lifecycle(ctx)->launch_session(id, std::move(request));
}

Result<void, std::string> CliSessionOps::start_session(engine::AppContext& ctx,
                                                       const core::Uuid& work_item_id, std::string prompt,
                                                       MessageInputs inputs, std::optional<std::string> model,
                                                       std::optional<std::string> harness_account_id) {
  if (auto checked = check_message_entries(inputs); !checked) return unexpected(checked.error().display());
  // Staging uploads into the session's files comes with the session operations.
  if (inputs.attachments && !inputs.attachments->empty())
    return unexpected(not_available("attachment staging").display());
  auto launched = launch(ctx, work_item_id,
                         launch_request(LaunchKind::Fresh, std::move(prompt), std::move(inputs),
                                        std::move(model), std::move(harness_account_id)));
  if (!launched) return unexpected(launched.error().display());
  return {};
}

Result<void, std::string> CliSessionOps::resume_session(engine::AppContext& ctx,
                                                        const core::Uuid& work_item_id,
                                                        std::optional<std::string> prompt,
                                                        std::optional<std::string> permission_mode,
                                                        std::optional<std::string> collaboration_mode,
                                                        std::optional<std::string> reasoning_effort) {
  MessageInputs inputs;
  inputs.permission_mode = std::move(permission_mode);
  inputs.collaboration_mode = std::move(collaboration_mode);
  inputs.reasoning_effort = std::move(reasoning_effort);
  auto launched = launch(
      ctx, work_item_id,
      launch_request(LaunchKind::Resume, std::move(prompt), std::move(inputs), std::nullopt, std::nullopt));
  if (!launched) return unexpected(debug_rendering(launched.error()));
  return {};
}

Result<void, std::string> CliSessionOps::run_lifecycle(engine::AppContext& ctx,
                                                       const core::Uuid& work_item_id, std::string prompt,
                                                       MessageInputs inputs) {
  auto item = ctx.work_items->load(work_item_id);
  if (!item) return unexpected("Failed to load work item: " + item.error().display());
  auto launched = launch(
      ctx, work_item_id,
      launch_request(relaunch_kind(*item), std::move(prompt), std::move(inputs), std::nullopt, std::nullopt));
  if (!launched) return unexpected(debug_rendering(launched.error()));
  return {};
}

Result<void, std::string> CliSessionOps::send_message(engine::AppContext&, const core::Uuid&, std::string,
                                                      MessageInputs) {
  return unexpected(not_available("sending a message").display());
}

Result<void, std::string> CliSessionOps::clear_context(engine::AppContext&, const core::Uuid&) {
  return unexpected(not_available("clearing a session's context").display());
}

Result<void, std::string> CliSessionOps::interrupt_session(engine::AppContext&, const core::Uuid&) {
  return unexpected(not_available("interrupting a session").display());
}

Result<void, SessionServiceError> CliSessionOps::steer_session(engine::AppContext&, const core::Uuid&,
                                                               std::string) {
  return unexpected(not_available("steering a session"));
}

std::optional<nlohmann::json> CliSessionOps::seed_model_cache(const std::string& agent_id) {
  auto models = engine::agents::read_models_cache(agent_id);
  if (models.empty()) return std::nullopt;
  return nlohmann::json::parse(core::write_json(models));
}

nlohmann::json CliSessionOps::discover_slash_commands(const std::string& project_folder) {
  auto custom =
      engine::host_ops::custom_slash_command_descriptions(project_folder, core::home_dir_from_env());
  auto commands = nlohmann::json::array();
  for (const auto& [name, description] : engine::host_ops::builtin_slash_commands()) {
    commands.push_back({{"name", name}, {"description", description}});
    custom.erase(name);  // a built-in keeps its own description
  }
  for (const auto& [name, description] : custom)
    commands.push_back({{"name", name}, {"description", description}});
  return commands;
}

std::optional<std::string> CliSessionOps::frontmatter_description(const std::string& text) {
  return engine::host_ops::extract_frontmatter_description(text);
}

std::vector<engine::sessions::SlashCommandInfo> CliSessionOps::describe_slash_commands(
    const std::vector<std::string>& names, const std::filesystem::path& working_dir) {
  return engine::host_ops::describe_slash_commands(names, working_dir,
                                                   engine::host_ops::home_from_environment());
}

}  // namespace tavrin::cli::daemon
