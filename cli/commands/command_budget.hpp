#pragma once

// The time rules and option rules that the session and worker commands share:
// how `--timeout` and `--wait` become a command deadline, how long each
// request to the engine may take, what `--on HOST_ID` may look like, and
// recognising a full UUID before any request.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/cli_error.hpp"
#include "cli/commands/wait_progress.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::commands {

using Instant = std::chrono::steady_clock::time_point;

/// The budget of a command without `--timeout`.
inline constexpr std::chrono::seconds kDefaultBudget{300};
/// The caps of one request's time limit.
inline constexpr std::chrono::seconds kReadRequestCap{30};
inline constexpr std::chrono::seconds kMutationRequestCap{120};

struct CommandBudget {
  std::chrono::seconds budget = kDefaultBudget;
  /// False without `--timeout` and `--wait`: requests then get their caps alone.
  bool deadline_applies = false;
};

/// `--timeout N` gives N seconds with a deadline; without it 300 seconds, with
/// a deadline only under `--wait`. Usage "--timeout must be positive" for 0,
/// "--timeout is too large" when now + N cannot be represented.
Result<CommandBudget, CliError> command_budget_from_args(std::optional<std::uint64_t> timeout_seconds,
                                                         bool wait);

/// The instant the command's waiting ends (start + budget, also without a
/// deadline); timeout "CLI deadline expired" when nothing is left.
Result<Instant, CliError> command_deadline_instant(Instant start, const CommandBudget& budget,
                                                   const WaitProgress::Snapshot& details);

/// One request's time limit: `cap` without a deadline, else the smaller of
/// `cap` and the time left; timeout "CLI deadline expired" when nothing is left.
Result<std::chrono::nanoseconds, CliError> request_time_limit(Instant start, const CommandBudget& budget,
                                                              std::chrono::nanoseconds cap,
                                                              const WaitProgress::Snapshot& details);

/// `request_time_limit` with the 120-second cap.
Result<std::chrono::nanoseconds, CliError> mutation_request_limit(Instant start, const CommandBudget& budget,
                                                                  const WaitProgress::Snapshot& details);

/// The limit of one request against a deadline instant (none: the cap);
/// timeout "CLI deadline expired" when the instant has passed.
Result<std::chrono::nanoseconds, CliError> limit_before(std::optional<Instant> deadline,
                                                        std::chrono::nanoseconds cap,
                                                        const WaitProgress::Snapshot& details);

/// The `--on` value unchanged, or usage "host ID must be nonempty and contain
/// no whitespace, URL scheme, or slash".
Result<std::optional<std::string>, CliError> check_host_id(const std::optional<std::string>& value);

/// A full, non-nil UUID after trimming white space; none otherwise.
std::optional<core::Uuid> preparse_session_uuid(std::string_view text);

}  // namespace tavrin::cli::commands
