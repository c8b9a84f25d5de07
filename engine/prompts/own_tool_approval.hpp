#pragma once

// Rules about the system's own agent tools ("tv_" followed by the tool's
// name, "mcp__tavrin__tv_..." in MCP-qualified form): which permission
// requests for them the output reader approves by itself, and which tool
// calls are themselves prompts to the user.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::prompts {

/// The prefix of the system's own MCP tools in qualified form.
inline constexpr std::string_view kOwnMcpPrefix = "mcp__tavrin__";

/// The own tools an assistant-bound session may run without asking.
extern const std::array<std::string_view, 111> kPreapprovedOwnTools;

/// The tool of a request name that proves it comes from the system's own MCP
/// server: exactly "mcp__", `server_name`, "__" and a tool name without white
/// space. A free-text title the agent chose ("tavrin: tv_x") never counts.
std::optional<std::string> own_tool_from_qualified_name(std::string_view name, std::string_view server_name);

/// The members of an ACP request's details other than `_acp`, as an object;
/// none when nothing remains or only a "message" or "input" member does.
std::optional<nlohmann::json> acp_tool_arguments(const nlohmann::json& details);

/// True for "tv_remember", with or without the "mcp__tavrin__" prefix.
bool is_remember_tool(std::string_view name);

/// Whether the own tool `name` is approved without asking: "user_question"
/// always; "tv_remember" in replace mode never; the worktree, task-start and
/// routine tools never; otherwise, in an assistant-bound session, exactly the
/// preapproved list, and in any other session every "tv_" tool.
bool is_auto_approvable_own_tool(std::string_view name, bool assistant_bound,
                                 const nlohmann::json* arguments);

/// True for the tools that are themselves prompts to the user
/// ("user_question", "permission_prompt", "AskUserQuestion"), also as the
/// tool part of an MCP name.
bool is_prompt_tool(std::string_view name);

}  // namespace tavrin::engine::prompts
