#pragma once

// Checks of names and paths that reach git from the front end, remote users
// and agents. A refused value never reaches a git command line, and a file
// path never leaves its working directory. Also the three branch questions the
// branch commands ask: does a local branch exist, which branch is the default,
// is a branch merged into it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// True when a user-given ref, branch or revision may be put on a git command
/// line: not empty, not starting with "+" or "-", without "..", "@{" or ":",
/// without white space or control characters (and valid UTF-8).
bool is_safe_user_ref(std::string_view text);

/// Accepts a new branch name (trimmed first) that git's "check-ref-format
/// --branch" accepts. Errors: "branch name is empty", "invalid branch name:
/// {name as given, quoted}", "git check-ref-format failed: {}".
Result<void, GitError> check_branch_name(std::string_view name);

/// True for a remote address we let git use: not empty, not starting with "-",
/// "ext::" or "fd::", without control characters.
bool is_safe_remote_url(std::string_view text);

/// True for a commit id a caller may name: 4 to 40 characters, each 0-9 or a
/// lower-case a-f (so never a ref name, "HEAD" or an option).
bool is_commit_id_argument(std::string_view text);

/// True for a tag name git can store and we can pass safely.
bool is_valid_tag_name(std::string_view name);

/// Accepts no URL, a blank one, or one starting with "https://" or "http://"
/// without control characters; otherwise "invalid pr_url: {trimmed, quoted}".
Result<void, GitError> check_pr_url(std::optional<std::string_view> url);

/// Accepts no base branch, a blank one, or one whose trimmed form passes
/// `is_safe_user_ref`; otherwise "invalid base_branch: {trimmed, quoted}".
Result<void, GitError> check_base_branch(std::optional<std::string_view> base_branch);

/// True when `refs/heads/{name}` exists in `dir`; false for an unsafe name
/// (git is not run) and when git fails.
bool local_branch_exists(const std::filesystem::path& dir, std::string_view name);

/// A repository's default branch.
struct DefaultBranch {
  /// How it was chosen.
  enum class Source { RemoteHead, Main, Master };

  std::string name;
  Source source;

  friend bool operator==(const DefaultBranch&, const DefaultBranch&) = default;
};

/// The default branch: the remote's HEAD branch when it exists locally, else
/// "main", else "master" (as `exists` answers); none when none exists or the
/// chosen name is not a safe ref.
std::optional<DefaultBranch> resolve_default_branch(std::optional<std::string_view> remote_head_branch,
                                                    const std::function<bool(std::string_view)>& exists);

/// The branch origin's HEAD points at, without "origin/"; none when git fails
/// or there is no such symbolic ref.
std::optional<std::string> origin_head_branch(const std::filesystem::path& dir);

/// True when `branch` is not the default branch and all its commits are in
/// the default branch; false on any failure.
bool is_merged_into_default(const std::filesystem::path& dir, std::string_view branch);

/// The absolute canonical path of `path` (relative to `workdir` unless it
/// starts with "/"); the path need not exist. Errors: "file path is empty",
/// "working directory not accessible", "path not accessible", "path outside
/// working directory" (symbolic links are followed before the check).
Result<std::filesystem::path, GitError> resolve_path_in_workdir(const std::filesystem::path& workdir,
                                                                std::string_view path);

/// True when `path` equals `base` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tavrin::engine::git
