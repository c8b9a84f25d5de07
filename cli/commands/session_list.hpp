#pragma once

// `session list`: the local engine's sessions, every row checked strictly (an
// engine that sends incomplete rows is too old, and nothing partial is
// printed), archived ones dropped, optionally filtered by status, newest
// first, as a table or JSON.

#include <optional>
#include <string>
#include <vector>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "cli/commands/runtime_error.hpp"
#include "cli/commands/session_reads.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace tavrin::cli::commands {

/// One printed row.
struct SessionListRow {
  std::string id;  ///< lower-case hyphenated
  std::string name;
  std::string status;
  std::string agent;  ///< the agent id, or the workflow name of an automated session
  std::optional<std::string> working_directory;
  core::SystemTime created_at;
  std::optional<core::SystemTime> started_at;
  std::optional<core::SystemTime> completed_at;
  std::string kind;
};

struct SessionListOutput {
  std::vector<SessionListRow> sessions;
  std::uint64_t total = 0;  ///< rows after filtering
};

/// The body of `session list`.
Result<CommandOutput, CliError> run_session_list(const SessionListArgs& args, CommandContext& context);

/// None, a session status name (exact, lower case), or the text "Unknown
/// status '{}'. Valid values: running, stopped, completed, failed, ready,
/// waiting, paused, interrupted.".
Result<std::optional<std::string>, std::string> parse_status_filter(const std::optional<std::string>& value);

/// Checks every row, then drops archived and filtered-out rows and sorts the
/// rest newest first. The first failing row fails the whole list.
Result<SessionListOutput, RuntimeError> select_session_rows(const std::vector<RuntimeSessionRow>& rows,
                                                            const std::optional<std::string>& status_filter,
                                                            const RuntimeClient& client);

/// InvalidResponse "automated session lacks workflow_name; update the running Tavrin runtime".
RuntimeError automated_workflow_name_error();

/// The table: headings, dashes, one line per row, then the total.
std::string render_session_list_text(const SessionListOutput& output);

/// The JSON text in declared member order, two-space indented.
std::string encode_session_list_json(const SessionListOutput& output);

}  // namespace tavrin::cli::commands
