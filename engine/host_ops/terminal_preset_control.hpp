#pragma once

// The host's terminal presets for remote users: list, save and delete over
// the engine's preset store. Every answer is the snapshot of all presets
// {revision, boot_id, items}; a refusal is the compact JSON text of a control
// error {"code","message"}. A saved change raises the context's revision and
// announces the snapshot on its cloud-state channel.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

/// "terminal_preset_list", "terminal_preset_save" or "terminal_preset_delete";
/// any other subtype is refused with "unknown_subtype".
HostOpResult terminal_preset_control(AppContext& ctx, std::string_view subtype, const nlohmann::json& params);

}  // namespace tavrin::engine::host_ops
