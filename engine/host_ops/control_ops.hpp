#pragma once

// The host-control families a remote user reaches: each hands the engine
// context, the subtype and the parameters to the engine's handler of that
// family and returns what it answers. The developer-service families also
// take the host's service, where it has one.

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// The schedule family's answer.
HostOpResult schedule_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// The assistant family's answer.
HostOpResult assistant_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// The agent family's answer.
HostOpResult agent_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// The project family's answer.
HostOpResult project_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// "unknown plugins control subtype: {}" for a subtype the plugin store has no arm for.
HostOpResult plugins_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// The editor family's answer.
HostOpResult editor_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);
/// Over the language-server `service`, which may be null.
HostOpResult lsp_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                         const std::shared_ptr<lsp::LspService>& service);
/// Over `runner`, which may be null.
HostOpResult task_runner_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                                 const std::shared_ptr<tasks::TaskRunner>& runner);
/// Without a debug service: {"ok": false, "error": {"code": "debug_unavailable", ...}}.
HostOpResult debug_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params,
                           const std::shared_ptr<debug::DebugService>& service);

}  // namespace tavrin::engine::host_ops
