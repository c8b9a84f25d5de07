#pragma once

// `session stop ID`: asks the local engine to stop a session and proves that
// the stop took effect (live status stopped with no agent process, and the
// saved record stopped; for another host, that host's status stopped) before
// reporting success. With `--offline` it repairs the saved status instead.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_budget.hpp"
#include "cli/commands/command_output.hpp"
#include "cli/commands/runtime_client.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

struct SessionStopResult {
  std::string id;
  std::string previous_status;
  std::string new_status;
};

/// The body of `session stop` (and of `worker stop`, with format json).
Result<CommandOutput, CliError> run_session_stop(const SessionStopArgs& args, CommandContext& context);

/// The live stop: resolve, then either pre-stop status, stop, live and saved
/// verification (local) or stop and status through the local engine (remote).
/// Returns the result object (`id`, `new_status`, `previous_status`, and
/// `wait` when waiting).
Result<nlohmann::json, CliError> stop_session_live(const RuntimeClient& client, std::string_view id_argument,
                                                   bool wait, const std::optional<std::string>& target_host,
                                                   const CommandBudget& budget, const CommandContext& context,
                                                   WaitProgress& progress);

/// `{"work_item_id": id}` plus `host_id` for another host.
nlohmann::json build_stop_request(const core::Uuid& session_id, const std::optional<std::string>& host_id);

/// "Session {short id} transitioned from '{}' to '{}'.\n".
std::string render_stop_text(const SessionStopResult& result);

/// The result as a JSON object.
nlohmann::json stop_result_value(const SessionStopResult& result);

/// stop_unverified "stop outcome could not be verified: {text}", exit class 1.
CliError unverified_stop_error(std::string text);

}  // namespace tavrin::cli::commands
