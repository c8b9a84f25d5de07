#pragma once

// The one builder of every `git` child process in the system, and the three
// ways of running what it builds. A git child never waits for a person: no
// terminal prompt, no credential dialog, no editor, and standard input is the
// null device.

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// A finished git child: its exit status and its raw output bytes. Success
/// everywhere in the git layer means exit code 0.
struct CommandOutput {
  core::ExitStatus status;
  std::string out;  ///< standard output bytes
  std::string err;  ///< standard error bytes

  /// True for exit code 0.
  bool success() const { return status.success(); }
  /// Standard output as UTF-8, invalid sequences replaced.
  std::string stdout_text() const;
  /// Standard error as UTF-8, invalid sequences replaced.
  std::string stderr_text() const;
};

/// A prepared git child: program, arguments, environment changes, working
/// directory and standard streams. Cheap to copy; running it does not change it.
class GitCommand {
 public:
  /// Appends one argument, passed to git literally.
  GitCommand& arg(std::string argument);
  /// Appends each argument in order.
  GitCommand& args(std::initializer_list<std::string_view> arguments);
  GitCommand& args(std::span<const std::string> arguments);
  /// Sets the child's working directory (the engine's own when never set).
  GitCommand& current_dir(const std::filesystem::path& dir);
  /// Sets an environment variable for the child on top of the engine's environment.
  GitCommand& env(std::string name, std::string value);
  /// Makes the child a read-only one: `GIT_OPTIONAL_LOCKS=0` and the arguments
  /// "-c", "diff.autoRefreshIndex=false", so it neither takes optional locks nor
  /// rewrites the index. Call before appending the subcommand.
  GitCommand& read_only();
  /// Starts the child as the leader of a new process group, so the whole group
  /// (git and the programs it starts) can be signalled. Off by default.
  GitCommand& own_process_group();

  /// The arguments after the program name, the builder's own first.
  const std::vector<std::string>& arguments() const { return options_.args; }
  /// The spawn description, for callers that start the child themselves.
  const core::SpawnOptions& spawn_options() const { return options_; }

  /// Runs the child to its end with both outputs captured and no time limit.
  /// The error is the operating system's text when git could not be started
  /// (or, rarely, the text of a failed wait or read).
  Result<CommandOutput, GitError> output() const;
  /// As `output`, with `input` written to the child's standard input, which is then closed.
  Result<CommandOutput, GitError> output_with_input(std::string_view input) const;
  /// Runs the child to its end with its outputs going to the engine's own
  /// streams. The error as for `output`.
  Result<core::ExitStatus, GitError> status() const;
  /// As `status`, with every standard stream on the null device.
  Result<core::ExitStatus, GitError> status_quiet() const;
  /// Starts the child with the given stream modes (standard input stays null
  /// unless `in` says otherwise) and hands it over; the caller waits for it.
  Result<core::Child, core::ProcessError> spawn(core::Stdio in, core::Stdio out, core::Stdio err) const;

 private:
  friend GitCommand git_command();
  GitCommand();

  core::SpawnOptions options_;
};

/// The environment that keeps a git child from waiting for a person, in the
/// order it is set: `GIT_TERMINAL_PROMPT=0`, `GIT_ASKPASS` empty,
/// `GCM_INTERACTIVE=never`, `GIT_EDITOR=true`, `GIT_SEQUENCE_EDITOR=true`.
std::span<const std::pair<std::string_view, std::string_view>> prompt_free_env();

/// A new git child description: program `git` from the engine's search path,
/// `GIT_TERMINAL_PROMPT=0`, `GIT_ASKPASS` empty, `GCM_INTERACTIVE=never`,
/// `GIT_EDITOR=true`, `GIT_SEQUENCE_EDITOR=true`, the first two arguments
/// "-c", "credential.interactive=false", standard input null. Never fails.
GitCommand git_command();

/// `git_command()` in `dir`, read-only (see `GitCommand::read_only`).
GitCommand read_only_git_command(const std::filesystem::path& dir);

/// The debug form of an argument list: `["a", "b c"]`.
std::string debug_argument_list(std::span<const std::string> arguments);

}  // namespace tavrin::engine::git
