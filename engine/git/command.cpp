#include "engine/git/command.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::git {

namespace {

// Runners have no time limit of their own; callers that need one use the
// timed runner. This bound only keeps the deadline arithmetic finite.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365 * 10);
// After git exits its pipes close at once unless a process it left behind
// still holds them; we do not wait for such a process for long.
constexpr std::chrono::milliseconds kDrainLimit{2000};

Result<CommandOutput, GitError> run_captured(const core::SpawnOptions& options,
                                             std::optional<std::string_view> input);

}  // namespace

GitError GitError::failed(std::string_view label, std::string_view detail) {
  return GitError(fmt::format("git {} failed: {}", label, detail));
}

std::string CommandOutput::stdout_text() const {
  return core::to_utf8_lossy(out);
}

std::string CommandOutput::stderr_text() const {
  return core::to_utf8_lossy(err);
}

std::span<const std::pair<std::string_view, std::string_view>> prompt_free_env() {
  static constexpr std::pair<std::string_view, std::string_view> kEnv[] = {
      {"GIT_TERMINAL_PROMPT", "0"},    {"GIT_ASKPASS", ""},
      {"GCM_INTERACTIVE", "never"},    {"GIT_EDITOR", "true"},
      {"GIT_SEQUENCE_EDITOR", "true"},
  };
  return kEnv;
}

GitCommand::GitCommand() : options_("git", {"-c", "credential.interactive=false"}) {
  for (const auto& [name, value] : prompt_free_env()) options_.env_set(std::string(name), std::string(value));
  options_.stdin_mode = core::Stdio::Null;
  // Git runs in the engine's process group: only the timed runner and the
  // fetch driver need a group of their own, and they set it themselves.
  options_.new_process_group = false;
}

GitCommand git_command() {
  return GitCommand();
}

GitCommand read_only_git_command(const std::filesystem::path& dir) {
  GitCommand command = git_command();
  command.current_dir(dir).read_only();
  return command;
}

GitCommand& GitCommand::arg(std::string argument) {
  options_.args.push_back(std::move(argument));
  return *this;
}

GitCommand& GitCommand::args(std::initializer_list<std::string_view> arguments) {
  for (std::string_view a : arguments) options_.args.emplace_back(a);
  return *this;
}

GitCommand& GitCommand::args(std::span<const std::string> arguments) {
  options_.args.insert(options_.args.end(), arguments.begin(), arguments.end());
  return *this;
}

GitCommand& GitCommand::current_dir(const std::filesystem::path& dir) {
  options_.working_directory = dir.string();
  return *this;
}

GitCommand& GitCommand::env(std::string name, std::string value) {
  options_.env_set(std::move(name), std::move(value));
  return *this;
}

GitCommand& GitCommand::read_only() {
  options_.env_set("GIT_OPTIONAL_LOCKS", "0");
  return args({"-c", "diff.autoRefreshIndex=false"});
}

GitCommand& GitCommand::own_process_group() {
  options_.new_process_group = true;
  return *this;
}

Result<CommandOutput, GitError> GitCommand::output() const {
  return run_captured(options_, std::nullopt);
}

Result<CommandOutput, GitError> GitCommand::output_with_input(std::string_view input) const {
  return run_captured(options_, input);
}

namespace {

Result<CommandOutput, GitError> run_captured(const core::SpawnOptions& options,
                                             std::optional<std::string_view> input) {
  auto run = core::run_with_limit(options, core::RunLimits{kNoLimit, kDrainLimit}, input);
  if (!run) {
    const core::RunError& e = run.error();
    return unexpected(GitError(e.os_text.empty() ? e.message : e.os_text));
  }
  return CommandOutput{run->status, std::move(run->out), std::move(run->err)};
}

Result<core::ExitStatus, GitError> run_to_end(core::SpawnOptions options) {
  auto child = core::spawn(options);
  if (!child) return unexpected(GitError(child.error().message));
  auto status = child->wait();
  if (!status) return unexpected(GitError(status.error().message));
  return *status;
}

}  // namespace

Result<core::ExitStatus, GitError> GitCommand::status() const {
  core::SpawnOptions options = options_;
  options.stdout_mode = core::Stdio::Inherit;
  options.stderr_mode = core::Stdio::Inherit;
  return run_to_end(std::move(options));
}

Result<core::ExitStatus, GitError> GitCommand::status_quiet() const {
  core::SpawnOptions options = options_;
  options.stdout_mode = core::Stdio::Null;
  options.stderr_mode = core::Stdio::Null;
  return run_to_end(std::move(options));
}

Result<core::Child, core::ProcessError> GitCommand::spawn(core::Stdio in, core::Stdio out,
                                                          core::Stdio err) const {
  core::SpawnOptions options = options_;
  options.stdin_mode = in;
  options.stdout_mode = out;
  options.stderr_mode = err;
  return core::spawn(options);
}

std::string debug_argument_list(std::span<const std::string> arguments) {
  std::string text = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += core::rust_debug_string(arguments[i]);
  }
  text += "]";
  return text;
}

}  // namespace tavrin::engine::git
