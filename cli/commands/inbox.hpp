#pragma once

// The coordinator inbox: `inbox check` (and its top-level form `check`), which
// reads records, optionally acknowledging some first and long-polling up to
// 25 s with heartbeats; and `inbox ack`, which only acknowledges.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_args.hpp"
#include "cli/command_context.hpp"
#include "cli/commands/cli_error.hpp"
#include "cli/commands/command_output.hpp"
#include "cli/commands/session_reads.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

/// Exactly one inbox: a coordinator work item or an operator-owned run.
struct InboxSelector {
  std::optional<core::Uuid> owner;
  std::optional<core::Uuid> run;
};

/// The body of "/assistant/sessions/inbox/check" before its selector.
struct InboxCheckRequest {
  std::optional<CallerIdentity> caller;
  std::uint64_t wait_ms = 0;
  std::uint64_t limit = 50;
  std::vector<core::Uuid> ack_record_ids;
  std::vector<std::string> kinds;
};

/// Usage "exactly one of --owner or --run is required", or the UUID errors of
/// "owner work item ID" and "run ID".
Result<InboxSelector, CliError> parse_inbox_selector(const InboxSelectorArgs& args);

/// Each text as a UUID (usage error naming `label`), duplicates dropped, in
/// the order of first appearance.
Result<std::vector<core::Uuid>, CliError> parse_record_ids(const std::vector<std::string>& texts,
                                                           std::string_view label);

/// The `--types` values split at commas, in order.
std::vector<std::string> split_record_kinds(const std::vector<std::string>& values);

/// The kinds unchanged, or usage "inbox record type must not be empty".
Result<std::vector<std::string>, CliError> check_record_kinds(std::vector<std::string> kinds);

/// The request as a JSON object; empty lists and an unset caller left out.
Result<nlohmann::json, CliError> inbox_request_value(const InboxCheckRequest& request);

/// Adds `on_behalf_of_work_item_id` and/or `run_id`; serialization_error
/// "inbox request is not an object" for a body that is not an object.
Result<void, CliError> apply_inbox_selector(nlohmann::json& body, const std::optional<core::Uuid>& owner,
                                            const std::optional<core::Uuid>& run);

/// The body of `inbox check` and `check`; `command` ("inbox.check" or "check")
/// names the heartbeat lines of a long poll.
Result<CommandOutput, CliError> check_inbox(const InboxCheckArgs& args, CommandContext& context,
                                            std::string_view command);

/// The body of `inbox ack`.
Result<CommandOutput, CliError> ack_inbox(const InboxAckArgs& args, CommandContext& context);

}  // namespace tavrin::cli::commands
