#include "desktop/ipc/session_commands.hpp"

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/session_settings_relay.hpp"
#include "engine/host_ops/slash_commands.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::desktop::ipc {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Published for a session whose values were never recorded.
constexpr std::string_view kDefaultPermissionMode = "default";
constexpr std::string_view kDefaultReasoningEffort = "xhigh";

engine::sessions::SessionService session_service(AppState& state) {
  engine::sessions::SessionServiceHooks hooks;
  hooks.mcp = state.mcp;
  return engine::sessions::SessionService(state.context, std::move(hooks));
}

Result<json, CommandError> null_or_error(const Result<void, engine::sessions::SessionServiceError>& outcome) {
  if (!outcome) return unexpected(CommandError::from_session_error(outcome.error()));
  return json(nullptr);
}

ordered_json slash_commands_json(const std::filesystem::path& working_dir) {
  ordered_json commands = ordered_json::array();
  for (const auto& command : engine::host_ops::discover_slash_commands_in_dir(
           working_dir, engine::host_ops::home_from_environment())) {
    ordered_json entry = ordered_json::object();
    entry["name"] = command.name;
    entry["description"] = command.description ? ordered_json(*command.description) : ordered_json(nullptr);
    commands.push_back(std::move(entry));
  }
  return commands;
}

}  // namespace

Result<core::Uuid, CommandError> parse_work_item_id(const std::string& work_item_id) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id) return unexpected(CommandError::validation("work_item_id", "Invalid UUID format"));
  return *id;
}

Result<json, CommandError> disconnect_session_command(AppState& state, const std::string& work_item_id) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  engine::sessions::DisconnectHooks hooks;
  hooks.sink = state.session_events;
  return null_or_error(engine::sessions::disconnect_session(*state.context, state.mcp, *id, {}, hooks));
}

Result<json, CommandError> set_reasoning_effort(AppState& state, const std::string& work_item_id,
                                                const std::string& reasoning_effort) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  // Without the reader's handle the effort change waits on the agent process itself.
  session_service(state).set_reasoning_effort(*id, reasoning_effort);
  return json(nullptr);
}

Result<json, CommandError> set_model(AppState& state, const std::string& work_item_id,
                                     const std::optional<std::string>& model) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_model(*id, model));
}

Result<json, CommandError> set_collaboration_mode(AppState& state, const std::string& work_item_id,
                                                  const std::string& mode) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_collaboration_mode(*id, mode));
}

Result<json, CommandError> set_permission_mode(AppState& state, const std::string& work_item_id,
                                               const std::string& mode) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  return null_or_error(session_service(state).set_permission_mode(*id, mode));
}

Result<json, CommandError> set_max_thinking_tokens(AppState& state, const std::string& work_item_id,
                                                   std::optional<std::uint32_t> max_thinking_tokens) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  engine::AppContext& ctx = *state.context;
  auto live = ctx.process_manager->get(*id);
  if (!live)
    return unexpected(CommandError::invalid_state("no_process", "set_max_thinking_tokens",
                                                  "No active process for this session"));
  // The registry is not held while the agent is asked, only the process's input.
  Result<void, adapters::AdapterError> set =
      unexpected(adapters::AdapterError::unsupported("set_thinking_budget"));
  if (live->adapter) {
    core::LockGuard io = live->state->lock->lock();
    set = live->adapter->set_thinking_budget(max_thinking_tokens);
  }
  if (!set)
    return unexpected(
        CommandError::agent_error(live->agent_id, "control_request_failed",
                                  "Failed to set max thinking tokens: " + set.error().display()));

  const bool thinking = max_thinking_tokens.has_value();
  engine::cloud::SessionSettingsSnapshot snapshot;
  snapshot.session_id = id->to_string();
  snapshot.agent_id = live->agent_id;
  snapshot.thinking_enabled = thinking;
  const bool still_live =
      ctx.process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
        auto it = registry.processes.find(*id);
        if (it == registry.processes.end()) return false;
        it->second.thinking_enabled = thinking;
        snapshot.permission_mode = it->second.permission_mode;
        snapshot.current_model = it->second.model;
        snapshot.reasoning_effort = it->second.reasoning_effort;
        return true;
      });
  if (!still_live) {
    snapshot.permission_mode = kDefaultPermissionMode;
    snapshot.reasoning_effort = kDefaultReasoningEffort;
    if (auto item = ctx.work_items->load(*id)) {
      snapshot.permission_mode = item->permission_mode.value_or(std::string(kDefaultPermissionMode));
      snapshot.reasoning_effort = item->reasoning_effort.value_or(std::string(kDefaultReasoningEffort));
      snapshot.current_model = item->current_model;
    }
  }
  engine::sessions::publish_session_settings(ctx, snapshot);
  return json(nullptr);
}

Result<ordered_json, CommandError> get_available_modes(AppState& state, const std::string& work_item_id) {
  auto id = parse_work_item_id(work_item_id);
  if (!id) return unexpected(std::move(id.error()));
  ordered_json modes = ordered_json::array();
  state.context->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
    auto it = registry.processes.find(*id);
    if (it == registry.processes.end()) return;
    if (auto reported = it->second.slots->mode_state.get()) {
      for (const auto& mode : reported->available_modes) modes.push_back(core::to_ordered_json(mode));
      return;
    }
    if (!it->second.adapter) return;
    for (const auto& mode : it->second.adapter->permission_modes())
      modes.push_back(core::to_ordered_json(adapters::ModeInfo{mode, mode, std::nullopt}));
  });
  return modes;
}

Result<ordered_json, CommandError> discover_slash_commands(AppState& state, const std::string& work_item_id) {
  auto id = core::Uuid::parse(work_item_id);
  if (!id)
    return unexpected(CommandError::validation("work_item_id", "Invalid UUID: " + id.error().display()));
  auto item = state.context->work_items->load(*id);
  if (!item)
    return unexpected(CommandError::not_found("work_item", work_item_id + ": " + item.error().display()));
  return slash_commands_json(item->working_directory);
}

Result<ordered_json, CommandError> discover_slash_commands_for_dir(const std::string& working_dir) {
  if (core::trim(working_dir).empty())
    return unexpected(CommandError::validation("working_dir", "working_dir cannot be empty"));
  return slash_commands_json(working_dir);
}

}  // namespace tavrin::desktop::ipc
