#pragma once

// Classification of git failures into stable snake_case codes, so the front
// end and remote clients can offer the right next step (pull first, commit or
// stash, retry, sign in) without reading git's prose.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::git {

/// The code and the message of a failed git operation, as the wire error carries them.
struct GitErrorClass {
  std::string_view code;  ///< one of the fixed codes: "lock_conflict", "no_upstream", ..., "git_error"
  std::string message;    ///< the failure text unchanged, except for lock contention

  friend bool operator==(const GitErrorClass&, const GitErrorClass&) = default;
};

/// Classifies `text` (git's standard error, or a runner's error text) for the
/// operation `request_subtype` ("git_pull", "git_push", ...). Never fails:
/// unrecognised text is "git_error" with the text as message. Lock contention
/// is logged as a warning.
GitErrorClass classify_git_error(std::string_view request_subtype, std::string_view text);

/// True when the failure is an authentication failure, not merely a local
/// "permission denied" from the file system.
bool is_auth_failure(std::string_view request_subtype, std::string_view text);

/// What a failed pull leaves in the fetch gate.
enum class PullFailureKind { Auth, Network };

/// The fetch-gate kind of a failed pull's text, or none when it is neither an
/// authentication nor a network failure.
std::optional<PullFailureKind> classify_pull_failure(std::string_view text);

}  // namespace tavrin::engine::git
