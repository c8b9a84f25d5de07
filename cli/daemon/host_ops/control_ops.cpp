// The host-control families a remote user reaches: each hands the engine
// context, the subtype and the parameters to the engine's handler of that
// family and returns what it answers. The daemon never updates itself.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/agents/agent_control.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_control.hpp"
#include "engine/control_error.hpp"
#include "engine/debug/debug_operations.hpp"
#include "engine/host/editor_operations.hpp"
#include "engine/lsp/lsp_operations.hpp"
#include "engine/plugins/plugin_control.hpp"
#include "engine/projects/project_control.hpp"
#include "engine/schedules/schedule_control.hpp"
#include "engine/tasks/task_runner_operations.hpp"

namespace tavrin::cli::daemon {

namespace {

Outcome handler_reply(Result<nlohmann::json, std::string> reply) {
  if (!reply) return unexpected(std::move(reply.error()));
  return with_value(core::JsonValue(std::move(*reply)));
}

}  // namespace

Outcome CliHostOps::schedule_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::schedules::handle_schedule_control(ctx, subtype, *params));
}

Outcome CliHostOps::assistant_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::assistants::handle_assistant_control(ctx, subtype, *params));
}

Outcome CliHostOps::agent_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::agents::handle_agent_control(ctx, subtype, *params));
}

Outcome CliHostOps::project_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::projects::ProjectControl::dispatch(ctx, subtype, *params));
}

Outcome CliHostOps::plugins_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  auto reply = engine::plugins::handle_plugins_control(ctx.plugins.get(), subtype, *params);
  if (!reply) return unexpected(fmt::format("unknown plugins control subtype: {}", subtype));
  return with_value(core::JsonValue(std::move(*reply)));
}

Outcome CliHostOps::trigger_app_update(engine::AppContext& /*ctx*/, bool /*force*/) {
  return unexpected(std::string("trigger_app_update is not supported on this host"));
}

Outcome CliHostOps::editor_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::host::editor_operations(ctx, subtype, *params));
}

Outcome CliHostOps::lsp_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  return handler_reply(engine::lsp::lsp_operations(ctx, subtype, *params, lsp_));
}

Outcome CliHostOps::task_runner_control(engine::AppContext& ctx, std::string subtype,
                                        core::JsonValue params) {
  return handler_reply(engine::tasks::task_runner_operations(ctx, subtype, *params, task_runner_));
}

Outcome CliHostOps::debug_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) {
  if (!debug_) {
    return with_value(
        core::JsonValue(engine::control_error_value("debug_unavailable", "this host has no debugger")));
  }
  return handler_reply(engine::debug::debug_operations(ctx, subtype, *params, debug_));
}

}  // namespace tavrin::cli::daemon
