#include "engine/git/pull.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/error_class.hpp"
#include "engine/git/remote_helpers.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

GitError pull_failed(std::string_view detail) {
  return GitError::failed("pull", detail);
}

Result<GitCommand, GitError> build_pull(const fs::path& dir, std::optional<std::string_view> remote,
                                        std::optional<std::string_view> branch, bool rebase, bool autostash) {
  GitCommand command = git_command();
  if (auto ssh = batch_ssh_command(dir)) command.env("GIT_SSH_COMMAND", *ssh);
  command.current_dir(dir).arg("pull");
  if (rebase) {
    command.arg("--rebase");
  } else {
    command.args({"--no-rebase", "--no-edit"});
  }
  if (autostash) command.arg("--autostash");
  if (remote) {
    std::string_view name = core::trim(*remote);
    if (!is_safe_user_ref(name))
      return unexpected(GitError("invalid remote: " + core::rust_debug_string(*remote)));
    TAVRIN_TRY(ensure_remote_exists(dir, name));
    command.arg(std::string(name));
    if (branch) {
      std::string_view trimmed = core::trim(*branch);
      if (!is_safe_user_ref(trimmed))
        return unexpected(GitError("invalid branch: " + core::rust_debug_string(*branch)));
      command.arg(std::string(trimmed));
    }
  } else if (branch) {
    return unexpected(GitError("cannot specify branch without remote"));
  }
  return command;
}

// The index file's absolute path, as git names it for this working directory.
Result<fs::path, GitError> index_path(const fs::path& dir) {
  GitCommand command = read_only_git_command(dir);
  command.args({"rev-parse", "--path-format=absolute", "--git-path", "index"});
  auto output = command.output();
  if (!output) return unexpected(pull_failed("could not resolve Git index: " + output.error().message));
  if (!output->success()) return unexpected(pull_failed(core::trim(output->stderr_text())));
  std::string_view text = output->out;
  if (auto bad = core::first_invalid_utf8(text); bad != text.size()) {
    return unexpected(
        pull_failed(fmt::format("Git index path is not UTF-8: invalid utf-8 sequence from index {}", bad)));
  }
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (!text.starts_with('/')) return unexpected(pull_failed("Git did not return an absolute index path"));
  return fs::path(text);
}

// Waits until no index lock is present, or gives git's own wording for a
// stale lock once the limit has passed. The lock is only looked at.
Result<void, GitError> wait_for_index_lock(const fs::path& lock, const PullLimits& limits) {
  const auto start = Clock::now();
  for (;;) {
    std::error_code error;
    auto status = fs::symlink_status(lock, error);
    if (status.type() == fs::file_type::not_found) return {};
    if (error) {
      return unexpected(pull_failed(fmt::format("could not inspect Git index lock '{}': {}", lock.string(),
                                                core::os_error_text(error.value()))));
    }
    auto waited = Clock::now() - start;
    if (waited >= limits.index_lock_wait) {
      return unexpected(pull_failed(fmt::format(
          "Unable to create '{}': File exists. Git index lock is still present after waiting {} ms.",
          lock.string(), limits.index_lock_wait.count())));
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(limits.index_lock_poll, limits.index_lock_wait - waited));
  }
}

Result<PullOutcome, GitError> judge(const fs::path& dir, const CommandOutput& output, bool rebase) {
  std::string out = output.stdout_text();
  std::string err = output.stderr_text();
  auto holds = [](const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
  };
  if (!output.success()) {
    if (holds(out, "CONFLICT") || holds(err, "CONFLICT") || holds(out, "could not apply") ||
        holds(err, "could not apply")) {
      return Conflicts{};
    }
    std::string_view detail = core::trim(err);
    if (detail.empty()) detail = core::trim(out);
    if (detail.empty()) detail = "git pull failed";
    return unexpected(pull_failed(detail));
  }
  if (holds(out, "Already up to date") || holds(out, "Already up-to-date")) return AlreadyUpToDate{};
  std::string hash = rev_parse_head(dir).value_or(std::string());
  if (rebase) return Rebased{std::move(hash)};
  if (holds(out, "Fast-forward")) return FastForward{std::move(hash)};
  return Merged{std::move(hash)};
}

}  // namespace

Result<PullOutcome, GitError> pull(const fs::path& dir, std::optional<std::string_view> remote,
                                   std::optional<std::string_view> branch, bool rebase, bool autostash,
                                   const std::shared_ptr<FetchGate>& gate, PullLimits limits) {
  GitCommand command = TAVRIN_TRY_VALUE(build_pull(dir, remote, branch, rebase, autostash));

  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  // Guards released on the early returns below record nothing.
  fs::path index = TAVRIN_TRY_VALUE(index_path(dir));
  TAVRIN_TRY(wait_for_index_lock(index.string() + ".lock", limits));
  auto output = command.output();
  if (!output) return unexpected(pull_failed(output.error().message));
  auto result = judge(dir, *output, rebase);

  // Only a pull from the default remote says something about the remote that
  // background fetches use.
  if (remote) {
    guard.finish_without_outcome();
  } else if (result) {
    guard.finish(FetchOutcome::Success, gate->now());
  } else if (auto kind = classify_pull_failure(result.error().message)) {
    guard.finish(*kind == PullFailureKind::Auth ? FetchOutcome::AuthFailure : FetchOutcome::Failure,
                 gate->now());
  } else {
    guard.finish_without_outcome();
  }
  return result;
}

}  // namespace tavrin::engine::git
