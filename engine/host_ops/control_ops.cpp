#include "engine/host_ops/control_ops.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "engine/agents/agent_control.hpp"
#include "engine/app_context.hpp"
#include "engine/assistants/assistant_control.hpp"
#include "engine/control_error.hpp"
#include "engine/debug/debug_operations.hpp"
#include "engine/host/editor_operations.hpp"
#include "engine/host_ops/host_op_frame.hpp"
#include "engine/lsp/lsp_operations.hpp"
#include "engine/plugins/plugin_control.hpp"
#include "engine/projects/project_control.hpp"
#include "engine/schedules/schedule_control.hpp"
#include "engine/tasks/task_runner_operations.hpp"

namespace tavrin::engine::host_ops {

namespace {

HostOpResult handler_reply(Result<nlohmann::json, std::string> reply) {
  if (!reply) return unexpected(std::move(reply.error()));
  return with_value(core::JsonValue(std::move(*reply)));
}

}  // namespace

HostOpResult schedule_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  return handler_reply(schedules::handle_schedule_control(ctx, subtype, params));
}

HostOpResult assistant_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  return handler_reply(assistants::handle_assistant_control(ctx, subtype, params));
}

HostOpResult agent_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  return handler_reply(agents::handle_agent_control(ctx, subtype, params));
}

HostOpResult project_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  return handler_reply(projects::ProjectControl::dispatch(ctx, subtype, params));
}

HostOpResult plugins_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  auto reply = plugins::handle_plugins_control(ctx.plugins.get(), subtype, params);
  if (!reply) return unexpected(fmt::format("unknown plugins control subtype: {}", subtype));
  return with_value(core::JsonValue(std::move(*reply)));
}

HostOpResult editor_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params) {
  return handler_reply(host::editor_operations(ctx, subtype, params));
}

HostOpResult lsp_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                         const std::shared_ptr<lsp::LspService>& service) {
  return handler_reply(lsp::lsp_operations(ctx, subtype, params, service));
}

HostOpResult task_runner_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                                 const std::shared_ptr<tasks::TaskRunner>& runner) {
  return handler_reply(tasks::task_runner_operations(ctx, subtype, params, runner));
}

HostOpResult debug_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                           const std::shared_ptr<debug::DebugService>& service) {
  if (!service) {
    return with_value(core::JsonValue(control_error_value("debug_unavailable", "this host has no debugger")));
  }
  return handler_reply(debug::debug_operations(ctx, subtype, params, service));
}

}  // namespace tavrin::engine::host_ops
