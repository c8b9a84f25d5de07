#pragma once

// What the agent commands share for printing: their `--format`, making
// foreign text safe for a terminal, padding to terminal cells, quoting for a
// POSIX shell, and the login-state record of an agent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/output_format.hpp"
#include "core/result.hpp"

namespace tavrin::cli::commands {

/// Login state of one agent or account.
enum class AuthStatus { Authenticated, LoggedOut, Unknown, NotApplicable };
/// How an agent is signed in.
enum class AuthMethod { OAuth, ApiKey };

/// "authenticated", "logged_out", "unknown", "not_applicable".
std::string_view auth_status_name(AuthStatus status);
/// The word of the detection table: "authenticated", "logged out", "unknown", "n/a".
std::string_view auth_status_word(AuthStatus status);
/// The verdict after a login: "Logged in", "Still logged out", "Could not confirm (unknown)".
std::string_view auth_status_verdict(AuthStatus status);
/// "oauth" or "api_key".
std::string_view auth_method_name(AuthMethod method);

/// The result of one login-state probe.
struct AuthProbeResult {
  std::string agent_id;
  std::optional<std::string> account_id;
  AuthStatus auth_status = AuthStatus::Unknown;
  std::optional<AuthMethod> method;
  std::uint64_t checked_at = 0;  ///< milliseconds since the Unix epoch
  std::optional<std::string> detail;

  /// `{agent_id, account_id?, auth_status, method?, checked_at, detail?}` in that order.
  nlohmann::ordered_json write_json() const;
};

/// Exactly "text" or "json" (case-sensitive, not trimmed); else
/// "Unknown format '{}'. Use 'text' or 'json'." with the value as given.
Result<OutputFormat, std::string> parse_agent_output_format(std::string_view value);

/// Each C0/C1 control character and bidirectional embedding, override or
/// isolate replaced by one space.
std::string sanitize_for_terminal(std::string_view text);

/// Terminal cells by the East Asian Width rules: wide and fullwidth characters
/// two, combining marks and zero-width characters none, others one.
std::size_t display_width(std::string_view text);

/// The text followed by spaces up to `width` cells; never cut.
std::string pad_to_width(std::string_view text, std::size_t width);

/// A word a POSIX shell reads back as `text`: unchanged when it is non-empty
/// and made only of letters, digits and `_./:=@%+-,`; else single-quoted.
std::string shell_quote(std::string_view text);

}  // namespace tavrin::cli::commands
