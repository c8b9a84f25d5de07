#pragma once

// Per-agent tool permissions from agents.yaml applied to one permission
// request: a tolerant look-up of one agent's set that reads only what it
// needs from the file, and the decision for one request.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapters/agents_file.hpp"

namespace tavrin::engine::prompts {

/// The `tool_permissions` of the first agents.yaml entry whose `id` is
/// `agent_id` (defaults for an entry without them); none when the file
/// cannot be read or parsed (one YAML document with `schema_version` and
/// `agents`), or has no such entry. Reads the file at every call; never logs.
std::optional<adapters::ToolPermissionSet> lookup_agent_tool_permissions(
    const std::filesystem::path& agents_file, std::string_view agent_id);

/// The decision for a request: by the ACP `_acp.kind` of `details` when it
/// carries one, else by the tool name. Families that touch several entries
/// (edit/move/delete, search, file changes) decide only when all agree.
adapters::PermissionDefault tool_permission_decision(std::string_view tool_name,
                                                     const nlohmann::json* details,
                                                     const adapters::ToolPermissionSet& permissions);

}  // namespace tavrin::engine::prompts
