#pragma once

// Pulling the current branch. Unlike a bare "git pull" it first waits a
// little for another git process to let go of the index lock, and it counts as
// an explicit network operation in the fetch gate: a background fetch of the
// repository is stopped first, and a pull from the default remote feeds the
// gate's back-off.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/outcomes.hpp"

namespace tavrin::engine::git {

/// How long a pull waits for a held index lock, and how often it looks.
struct PullLimits {
  std::chrono::milliseconds index_lock_wait{5000};
  std::chrono::milliseconds index_lock_poll{100};
};

/// Runs "git pull" in `dir` ("--rebase", or "--no-rebase --no-edit";
/// "--autostash"; the trimmed remote and branch). Conflicts are an outcome,
/// not an error. Errors: "invalid remote: {quoted}", those of
/// `ensure_remote_exists`, "invalid branch: {quoted}", "cannot specify branch
/// without remote" (all before anything runs), then texts starting "git pull
/// failed: " (index lookup, a lock still held after the wait, git's own failure).
Result<PullOutcome, GitError> pull(const std::filesystem::path& dir, std::optional<std::string_view> remote,
                                   std::optional<std::string_view> branch, bool rebase, bool autostash,
                                   const std::shared_ptr<FetchGate>& gate, PullLimits limits = {});

}  // namespace tavrin::engine::git
