#pragma once

// Cloning a repository into a path on this host for a remote client, safely
// and repeatably: a destination that already holds a clone of the same remote
// is reused; anything else in the way is refused with what it is.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// A successful clone: fresh, or an existing clone of the same remote.
struct CloneOutcome {
  bool already_present = false;

  friend bool operator==(const CloneOutcome&, const CloneOutcome&) = default;
};

/// Clones `url` into `dest`, or accepts an existing clone of the same remote
/// there. Errors: "clone destination must have a parent directory", "git clone
/// failed[: {}]" (credentials in the address masked), "clone destination
/// already exists", "... and is not a Git repository", "... and is not a
/// repository root", "... without an origin remote", "clone destination already
/// contains a different repository", and the "failed to ..." texts.
Result<CloneOutcome, GitError> clone_into_path(std::string_view url, const std::filesystem::path& dest);

/// True when both network addresses name the same host, port and repository
/// path, whatever their scheme; local paths are never the same remote.
bool same_remote(std::string_view a, std::string_view b);

/// `path` with a leading "~" or "~/" replaced by `home`; unchanged without a
/// home or for "~user/...".
std::filesystem::path expand_tilde(std::string_view path, const std::optional<std::filesystem::path>& home);

}  // namespace tavrin::engine::git
