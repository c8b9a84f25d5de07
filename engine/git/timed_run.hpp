#pragma once

// Commands that must never hold their caller up for long: one child run with
// a fixed limit on its lifetime, its outputs collected, every way of failing
// folded into one error text that starts with the run's label. Used by the
// executable lookups and the probe that tells whether git is installed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The bounds of a timed run; tests shorten them.
struct TimedRunLimits {
  /// For the child's exit, from the start of the wait.
  std::chrono::milliseconds wait_limit{10'000};
  /// For each output pipe to reach its end once the child is gone.
  std::chrono::milliseconds drain_limit{500};
};

/// Runs `command` (standard input null, outputs piped, in a process group of
/// its own) for at most the wait limit; on time-out the whole group is killed.
/// A finished child comes back whatever its exit status. Errors, each starting
/// with `label`: "{} failed to spawn: {}", "{} wait failed: {}", "{} timed out"
/// (both with the stderr tail or a reader's error), "{} {stream} read failed:
/// {}", "{} {stream} pipe remained open after child exit".
Result<CommandOutput, GitError> run_timed_command(const core::SpawnOptions& command, std::string_view label,
                                                  TimedRunLimits limits = {});

/// `message`, then "; stderr tail: " and the last 2048 bytes of the trimmed
/// standard error (cut forward to a character boundary, "..." before a cut
/// text); unchanged when the standard error is blank.
std::string append_stderr_tail(std::string_view message, std::string_view stderr_bytes);

/// The path "which" gives for `program`, none when it is not found, or an
/// error labelled "{program} executable lookup".
Result<std::optional<std::string>, GitError> find_executable(std::string_view program,
                                                             TimedRunLimits limits = {});

/// Whether a usable git is installed.
struct GitCliStatus {
  bool installed = false;
  std::optional<std::string> version;  ///< the whole trimmed "--version" answer
  std::optional<std::string> path;     ///< the lookup's first line

  static constexpr std::string_view record_name = "GitCliStatus";
  static void fields(auto& f, auto& self) {
    f.field("installed", self.installed);
    f.nullable("version", self.version);
    f.nullable("path", self.path);
  }
  friend bool operator==(const GitCliStatus&, const GitCliStatus&) = default;
};

/// Looks git up and asks it for its version, both with time limits. A git
/// that is not found is `installed` false; a git that fails to answer is an
/// error ("Git version probe exited with status {}" and the stderr tail).
Result<GitCliStatus, GitError> check_cli(TimedRunLimits limits = {});

}  // namespace tavrin::engine::git
