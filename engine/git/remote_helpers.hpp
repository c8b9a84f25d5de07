#pragma once

// Small pieces shared by the network-facing git operations: the commit a
// revision names, the checked arguments of a fetch, the configured-remote
// check, and the refspec rules that let a force-with-lease push find the one
// branch on the remote it leases.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The commit `rev` names in `dir` ("rev-parse --verify {rev}^{commit}"); none
/// when it names no commit. Error: "git rev-parse failed for {rev}: {}" when git
/// cannot be started.
Result<std::optional<std::string>, GitError> resolve_commit_id(const std::filesystem::path& dir,
                                                               std::string_view rev);

/// Appends "fetch", "--prune" when `prune`, then "--all" when `all` (the remote
/// is then ignored) or the checked remote. Errors: "invalid remote: {quoted}"
/// for an unsafe name, and those of `ensure_remote_exists`.
Result<void, GitError> append_fetch_arguments(GitCommand& command, const std::filesystem::path& dir,
                                              std::optional<std::string_view> remote, bool prune, bool all);

/// Succeeds when `name` is one of the remotes "git remote" lists. Errors:
/// "git remote failed: {}" and "unknown remote: {quoted}".
Result<void, GitError> ensure_remote_exists(const std::filesystem::path& dir, std::string_view name);

/// One fetch refspec of a remote: `src` on the remote, `dst` locally.
struct Refspec {
  std::string src;
  std::optional<std::string> dst;
  bool negative = false;

  friend bool operator==(const Refspec&, const Refspec&) = default;
};

/// Reads one refspec line; none for a line to skip (empty, or ":" first or last).
std::optional<Refspec> parse_refspec(std::string_view line);

/// The one ref on the remote whose fetch mapping (through `refspec_lines`)
/// produces `tracking_ref`; none when no ref or several do, or a negative
/// refspec excludes it.
std::optional<std::string> remote_branch_for_tracking_ref(const std::vector<std::string>& refspec_lines,
                                                          std::string_view tracking_ref);

/// Accepts a destination under "refs/heads/" naming a safe branch; otherwise
/// "Cannot force-push with a lease: the push destination {quoted} of {branch}
/// is not a branch, so it has no upstream branch to lease".
Result<void, GitError> check_lease_destination_is_branch(std::string_view branch,
                                                         std::string_view destination);

/// "Cannot force-push with a lease: the push remote {quoted} of {branch} is not
/// a configured remote, so it has no upstream branch to lease"; `cause` is dropped.
GitError lease_remote_not_configured_error(std::string_view remote, std::string_view branch,
                                           const GitError& cause);

/// The part of `name` that the "*" of `pattern` matches (empty for a pattern
/// without "*" that equals `name`); none when it does not match.
std::optional<std::string> match_refspec_pattern(std::string_view pattern, std::string_view name);

/// `name` mapped from the `from` side of a refspec to its `to` side; none when
/// it does not match or only one side has a "*".
std::optional<std::string> map_refspec_side(std::string_view from, std::string_view to,
                                            std::string_view name);

}  // namespace tavrin::engine::git
