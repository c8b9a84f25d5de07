#pragma once

// `agent login`: runs an agent program's own login command in the foreground
// of this terminal (for a managed account, pointed at that account's
// configuration directory), then checks the login state and reports it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/commands/agent_engine.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// The body of `agent login`: the exit status (0 when logged in afterwards, 1
/// when not), or the error text of a failure before the login ran.
Result<int, std::string> run_agent_login(const LoginArgs& args, const CommandContext& context);

/// The same on an engine context already open.
Result<int, std::string> run_agent_login_with(const LoginArgs& args, AgentEngine& engine, OutputStreams& out);

/// No account (the machine's own login), the trimmed account id, or the refusal text.
Result<std::optional<std::string>, std::string> validate_login_account(
    std::string_view agent_id, std::string_view display_name, const std::optional<std::string>& account,
    AgentEngine& engine);

/// "Unknown agent '{}'. Known agents: {}. Run `tavrin agent detect` to list them."
std::string unknown_agent_message(const std::vector<AgentConfig>& agents, std::string_view requested);

/// The API-key hint of an agent without a login command (empty for none).
std::string api_key_hint(std::string_view binary_name, const LoginSpec::ApiKeyAlternative& alternative);

}  // namespace tavrin::cli::commands
