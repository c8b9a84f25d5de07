#include "cli/commands/command_budget.hpp"

#include <limits>

#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeadlineExpired = "CLI deadline expired";

// The budget left after what the command has spent; zero when used up.
std::chrono::nanoseconds time_left(Instant start, const CommandBudget& budget) {
  auto now = Clock::now();
  auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                             : std::chrono::nanoseconds::zero();
  auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(budget.budget);
  return total > elapsed ? total - elapsed : std::chrono::nanoseconds::zero();
}

}  // namespace

Result<CommandBudget, CliError> command_budget_from_args(std::optional<std::uint64_t> timeout_seconds,
                                                         bool wait) {
  if (!timeout_seconds) return CommandBudget{kDefaultBudget, wait};
  if (*timeout_seconds == 0) return unexpected(CliError::usage("--timeout must be positive"));
  auto room = Clock::time_point::max() - Clock::now();
  auto room_seconds = std::chrono::duration_cast<std::chrono::seconds>(room).count();
  if (*timeout_seconds > static_cast<std::uint64_t>(room_seconds)) {
    return unexpected(CliError::usage("--timeout is too large"));
  }
  return CommandBudget{std::chrono::seconds(static_cast<std::int64_t>(*timeout_seconds)), true};
}

Result<Instant, CliError> command_deadline_instant(Instant start, const CommandBudget& budget,
                                                   const WaitProgress::Snapshot& details) {
  auto left = time_left(start, budget);
  if (left <= std::chrono::nanoseconds::zero()) {
    return unexpected(cli_timeout_error(std::string(kDeadlineExpired), details));
  }
  auto now = Clock::now();
  if (left > Clock::time_point::max() - now) return unexpected(CliError::usage("--timeout is too large"));
  return now + std::chrono::duration_cast<Clock::duration>(left);
}

Result<std::chrono::nanoseconds, CliError> request_time_limit(Instant start, const CommandBudget& budget,
                                                              std::chrono::nanoseconds cap,
                                                              const WaitProgress::Snapshot& details) {
  if (!budget.deadline_applies) return cap;
  auto left = time_left(start, budget);
  if (left <= std::chrono::nanoseconds::zero()) {
    return unexpected(cli_timeout_error(std::string(kDeadlineExpired), details));
  }
  return std::min(left, cap);
}

Result<std::chrono::nanoseconds, CliError> mutation_request_limit(Instant start, const CommandBudget& budget,
                                                                  const WaitProgress::Snapshot& details) {
  return request_time_limit(start, budget, kMutationRequestCap, details);
}

Result<std::chrono::nanoseconds, CliError> limit_before(std::optional<Instant> deadline,
                                                        std::chrono::nanoseconds cap,
                                                        const WaitProgress::Snapshot& details) {
  if (!deadline) return cap;
  auto now = Clock::now();
  if (*deadline <= now) return unexpected(cli_timeout_error(std::string(kDeadlineExpired), details));
  return std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now), cap);
}

Result<std::optional<std::string>, CliError> check_host_id(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  const auto& text = *value;
  bool bad = text.empty() || text.find("://") != std::string::npos || text.find('/') != std::string::npos;
  if (!bad) {
    // Decode code points and refuse any with the White_Space property; broken
    // UTF-8 cannot arrive here (arguments are checked when parsed).
    std::string_view rest = text;
    while (!rest.empty() && !bad) {
      auto trimmed = core::trim_start(rest);
      if (trimmed.size() != rest.size()) {
        bad = true;
        break;
      }
      unsigned char lead = static_cast<unsigned char>(rest.front());
      std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      rest.remove_prefix(std::min(length, rest.size()));
    }
  }
  if (bad) {
    return unexpected(
        CliError::usage("host ID must be nonempty and contain no whitespace, URL scheme, or slash"));
  }
  return value;
}

std::optional<core::Uuid> preparse_session_uuid(std::string_view text) {
  auto id = core::Uuid::parse(core::trim(text));
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

}  // namespace tavrin::cli::commands
