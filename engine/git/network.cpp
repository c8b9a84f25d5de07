#include "engine/git/network.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "core/log.hpp"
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

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

FetchOutcome outcome_of_failure(const GitError& error) {
  return is_auth_failure("git_fetch", error.message) ? FetchOutcome::AuthFailure : FetchOutcome::Failure;
}

// A duration as the system writes it in messages: "600s", "1.5s", "200ms".
std::string duration_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.ends_with('0')) fraction.pop_back();
  return fmt::format("{}.{}s", ms / 1000, fraction);
}

// ---- the supervised background child -------------------------------------------

struct Supervision {
  enum class End { Exited, TimedOut, Cancelled, WaitFailed } end;
  core::ExitStatus status;
  std::string stderr_bytes;
  std::string wait_error;
};

// Reads what standard error has; closes it at end of stream or on an error.
void read_available(core::OwnedFd& fd, std::string& bytes) {
  char buffer[16 * 1024];
  auto n = fd.read_some(buffer);
  if (!n) {
    if (n.error().os_error != EAGAIN) fd.reset();
  } else if (*n == 0) {
    fd.reset();
  } else {
    bytes.append(buffer, *n);
  }
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Stops the child's whole group: a polite signal, a short grace, then SIGKILL
// for everything the child started.
void stop_group(core::Child& child, const fs::path& dir, const BackgroundFetchLimits& limits) {
  pid_t group = child.pid();
  signal_fetch_process_group(group, SIGTERM);
  bool exited_in_grace = false;
  for (auto waited = std::chrono::milliseconds::zero(); waited < limits.stop_grace;
       waited += limits.stop_poll) {
    // The pidfd turns readable at the exit; the child stays unreaped, so its
    // pid still names the group.
    if (wait_readable(child.pidfd(), limits.stop_poll)) {
      exited_in_grace = true;
      break;
    }
  }
  signal_fetch_process_group(group, SIGKILL);
  (void)child.wait_for(limits.kill_wait);
  if (!exited_in_grace) {
    log::warn(
        kLogTarget,
        "git fetch: background fetch in {} was killed after its stop grace; a stale lockfile is possible",
        dir.string());
  }
}

Supervision supervise(core::Child& child, const FetchCancelToken& token, const fs::path& dir,
                      const BackgroundFetchLimits& limits) {
  core::OwnedFd err = child.take_stderr();
  if (err) ::fcntl(err.get(), F_SETFL, ::fcntl(err.get(), F_GETFL) | O_NONBLOCK);
  Supervision result{Supervision::End::Exited, {}, {}, {}};
  thread_local std::minstd_rand random(std::random_device{}());

  const auto deadline = Clock::now() + limits.run_limit;
  for (;;) {
    pollfd fds[3] = {{child.pidfd(), POLLIN, 0}, {token.fd(), POLLIN, 0}, {err ? err.get() : -1, POLLIN, 0}};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    int n = ::poll(fds, 3, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
    if (n < 0 && errno != EINTR) {
      result.end = Supervision::End::WaitFailed;
      result.wait_error = core::os_error_text(errno);
      stop_group(child, dir, limits);
      break;
    }
    if (n > 0 && fds[2].revents != 0) read_available(err, result.stderr_bytes);
    // Several may be ready at once; none of them is favoured.
    std::vector<Supervision::End> ready;
    if (n > 0 && fds[0].revents != 0) ready.push_back(Supervision::End::Exited);
    if (token.cancelled()) ready.push_back(Supervision::End::Cancelled);
    if (Clock::now() >= deadline) ready.push_back(Supervision::End::TimedOut);
    if (ready.empty()) continue;
    result.end = ready[random() % ready.size()];
    if (result.end != Supervision::End::Exited) stop_group(child, dir, limits);
    break;
  }

  auto status = child.wait();
  if (result.end == Supervision::End::Exited) {
    if (status) {
      result.status = *status;
    } else {
      result.end = Supervision::End::WaitFailed;
      result.wait_error = status.error().message;
    }
  }
  // Whatever is left on standard error, within a bound: a process that
  // inherited the pipe may hold it open.
  const auto drain_deadline = Clock::now() + limits.stderr_wait;
  while (err && Clock::now() < drain_deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(drain_deadline - Clock::now());
    if (wait_readable(err.get(), left)) read_available(err, result.stderr_bytes);
  }
  if (err) result.stderr_bytes.clear();  // still open: its text is dropped
  return result;
}

// ---- lease resolution --------------------------------------------------------------

struct LeaseTarget {
  std::string branch;       ///< short name
  std::string destination;  ///< the remote-tracking ref git push would update
  std::string remote;
  std::string remote_ref;  ///< the branch on the remote
};

Result<CommandOutput, GitError> capture(const fs::path& dir, const Args& args) {
  auto output = git_command().current_dir(dir).args(args).output();
  if (!output) return unexpected(GitError::failed("push", output.error().message));
  if (!core::is_valid_utf8(output->out)) {
    return unexpected(GitError("git push failed: git printed a non-UTF-8 ref name"));
  }
  return output;
}

std::string_view strip_line_ends(std::string_view text) {
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

GitError lease_error(std::string_view reason) {
  return GitError("Cannot force-push with a lease: " + std::string(reason));
}

Result<LeaseTarget, GitError> resolve_lease_target(const fs::path& dir) {
  LeaseTarget target;
  constexpr std::string_view kHeads = "refs/heads/";
  auto head = TAVRIN_TRY_VALUE(capture(dir, {"symbolic-ref", "-q", "HEAD"}));
  std::string_view full_ref = strip_line_ends(head.out);
  if (!head.success() || !full_ref.starts_with(kHeads) || full_ref.size() == kHeads.size()) {
    return unexpected(lease_error("HEAD is detached, so it has no upstream branch"));
  }
  target.branch = std::string(full_ref.substr(kHeads.size()));

  auto push = TAVRIN_TRY_VALUE(capture(dir, {"rev-parse", "--verify", "--symbolic-full-name", "@{push}"}));
  std::string_view destination = strip_line_ends(push.out);
  if (!push.success() || destination.empty() || destination.find('\n') != std::string_view::npos) {
    std::string err(core::trim(push.stderr_text()));
    std::string_view reason = std::string_view(err).substr(0, err.find('\n'));
    while (reason.starts_with("fatal: ")) reason.remove_prefix(7);
    if (reason == "Needed a single revision") reason = "its push destination has not been fetched";
    return unexpected(lease_error(
        fmt::format("the current branch {} has no upstream branch that git push would update ({})",
                    target.branch, reason)));
  }
  target.destination = std::string(destination);

  auto remotes = TAVRIN_TRY_VALUE(
      capture(dir, {"for-each-ref", "--format=%(refname)%00%(push:remotename)", std::string(full_ref)}));
  if (remotes.success()) {
    std::string_view text = remotes.out;
    while (!text.empty()) {
      auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      auto nul = line.find('\0');
      if (nul != std::string_view::npos && line.substr(0, nul) == full_ref) {
        target.remote = std::string(line.substr(nul + 1));
        break;
      }
    }
  }
  if (target.remote.empty()) {
    return unexpected(lease_error(fmt::format(
        "the current branch {} has no push remote, so it has no upstream branch", target.branch)));
  }
  if (target.remote == ".") {
    return unexpected(lease_error(
        fmt::format("the current branch {} tracks a local branch, so it has no upstream branch on a remote",
                    target.branch)));
  }
  if (!is_safe_user_ref(target.remote)) {
    return unexpected(lease_error(fmt::format(
        "the push remote {} of {} is not a plain remote name, so it has no upstream branch to lease",
        core::rust_debug_string(target.remote), target.branch)));
  }

  auto refspecs =
      TAVRIN_TRY_VALUE(capture(dir, {"config", "--get-all", fmt::format("remote.{}.fetch", target.remote)}));
  std::vector<std::string> lines;
  std::string_view rest = refspecs.out;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  auto remote_ref = remote_branch_for_tracking_ref(lines, target.destination);
  if (!remote_ref) {
    return unexpected(lease_error(fmt::format(
        "the push destination {} of {} does not map back to exactly one branch on {}, so it has no upstream "
        "branch to lease",
        target.destination, target.branch, target.remote)));
  }
  target.remote_ref = std::move(*remote_ref);
  TAVRIN_TRY(check_lease_destination_is_branch(target.branch, target.remote_ref));
  if (auto exists = ensure_remote_exists(dir, target.remote); !exists) {
    return unexpected(lease_remote_not_configured_error(target.remote, target.branch, exists.error()));
  }
  return target;
}

// True when `tip` was part of the local branch at some point (reachable from
// HEAD or from an earlier value in the branch's reflog): a tip that only a
// fetch brought in holds work the user never saw.
Result<bool, GitError> tip_integrated(const fs::path& dir, std::string_view branch, std::string_view tip) {
  auto reflog =
      TAVRIN_TRY_VALUE(capture(dir, {"reflog", "show", "--format=%H", "refs/heads/" + std::string(branch)}));
  std::string input = std::string(tip) + "\n^HEAD\n";
  for (const std::string& entry : trimmed_lines(reflog.out)) input += "^" + entry + "\n";
  auto walk =
      git_command().current_dir(dir).args({"rev-list", "--stdin", "-n", "1"}).output_with_input(input);
  if (!walk) return unexpected(GitError::failed("push", walk.error().message));
  if (!walk->success()) return unexpected(GitError::failed("push", walk->stderr_text()));
  return core::trim(walk->stdout_text()).empty();
}

bool is_full_commit_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

}  // namespace

Result<void, GitError> fetch(const fs::path& dir, std::optional<std::string_view> remote, bool prune,
                             bool all, const std::shared_ptr<FetchGate>& gate) {
  GitCommand command = git_command();
  if (auto ssh = batch_ssh_command(dir)) command.env("GIT_SSH_COMMAND", *ssh);
  command.current_dir(dir);
  TAVRIN_TRY(append_fetch_arguments(command, dir, remote, prune, all));

  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  Result<void, GitError> result;
  auto output = command.output();
  if (!output) {
    result = unexpected(GitError::failed("fetch", output.error().message));
  } else if (!output->success()) {
    result = unexpected(GitError::failed("fetch", core::trim(output->stderr_text())));
  }
  // Only the plain fetch of the default remote says something about the
  // repository's usual remote, which is what background fetches use.
  if (remote || all) {
    guard.finish_without_outcome();
  } else {
    guard.finish(result ? FetchOutcome::Success : outcome_of_failure(result.error()), gate->now());
  }
  return result;
}

Result<BackgroundFetchOutcome, GitError> background_fetch(const fs::path& dir,
                                                          std::optional<std::string_view> remote, bool prune,
                                                          bool all, const std::shared_ptr<FetchGate>& gate,
                                                          BackgroundFetchLimits limits) {
  auto attempt = gate->try_begin_background(repository_identity_path(dir));
  if (auto* skipped = std::get_if<FetchSkipped>(&attempt)) {
    return BackgroundFetchOutcome{false, skipped->reason, skipped->retry_after_ms};
  }
  FetchGateGuard guard = std::move(std::get<FetchGateGuard>(attempt));
  const BackgroundFetchOutcome yielded{false, FetchSkipReason::InFlight, std::nullopt};

  GitCommand command = git_command();
  command.args({"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=120"});
  if (auto ssh = batch_ssh_command(dir))
    command.env("GIT_SSH_COMMAND", *ssh + " " + std::string(kBackgroundSshOptions));
  command.current_dir(dir).own_process_group();
  TAVRIN_TRY(append_fetch_arguments(command, dir, remote, prune, all));
  if (guard.token()->cancelled()) return yielded;

  Result<BackgroundFetchOutcome, GitError> result;
  auto child = command.spawn(core::Stdio::Null, core::Stdio::Null, core::Stdio::Pipe);
  if (!child) {
    result = unexpected(GitError::failed("fetch", child.error().message));
  } else {
    Supervision run = supervise(*child, *guard.token(), dir, limits);
    switch (run.end) {
      case Supervision::End::Cancelled:
        return yielded;  // the guard releases without an outcome
      case Supervision::End::TimedOut:
        result = unexpected(GitError("git fetch timed out after " + duration_text(limits.run_limit)));
        break;
      case Supervision::End::WaitFailed:
        result = unexpected(GitError::failed("fetch", run.wait_error));
        break;
      case Supervision::End::Exited:
        if (run.status.success()) {
          result = BackgroundFetchOutcome{true, std::nullopt, std::nullopt};
        } else {
          result = unexpected(GitError::failed("fetch", core::trim(core::to_utf8_lossy(run.stderr_bytes))));
        }
        break;
    }
  }
  guard.finish(result ? FetchOutcome::Success : outcome_of_failure(result.error()), gate->now());
  return result;
}

Result<void, GitError> push(const fs::path& dir, bool force_with_lease,
                            std::optional<std::string_view> expected_sha,
                            const std::shared_ptr<FetchGate>& gate) {
  std::optional<std::string> expected;
  if (force_with_lease && expected_sha) {
    std::string_view trimmed = core::trim(*expected_sha);
    if (!is_full_commit_id(trimmed)) {
      return unexpected(GitError(
          "invalid ref: force_with_lease_expected_sha must be a full 40- or 64-character hex commit id"));
    }
    expected = core::ascii_lower(trimmed);
  }

  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  GitCommand command = git_command();
  command.arg("push");
  if (force_with_lease) {
    LeaseTarget target = TAVRIN_TRY_VALUE(resolve_lease_target(dir));
    if (!expected) {
      // git's bare lease would take whatever the remote-tracking ref holds at
      // push time, and background fetches move it; the lease names the commit
      // it has now, while the gate keeps those fetches away.
      auto current = TAVRIN_TRY_VALUE(resolve_commit_id(dir, target.destination));
      if (!current) {
        return unexpected(lease_error(
            fmt::format("the current branch {} has no upstream branch that git push would update ({})",
                        target.branch, "its push destination has not been fetched")));
      }
      if (!TAVRIN_TRY_VALUE(tip_integrated(dir, target.branch, *current))) {
        return unexpected(lease_error(fmt::format(
            "{} of {} holds commits that {} never included; integrate them first or name the expected commit",
            target.destination, target.branch, target.branch)));
      }
      expected = std::move(*current);
    }
    command.arg(fmt::format("--force-with-lease={}:{}", target.remote_ref, *expected));
    command.args({"--", target.remote, "HEAD:" + target.remote_ref});
  }
  if (auto ssh = batch_ssh_command(dir)) command.env("GIT_SSH_COMMAND", *ssh);
  command.current_dir(dir);
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("push", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("push", output->stderr_text()));
  return {};
}

}  // namespace tavrin::engine::git
