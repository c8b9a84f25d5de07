#include "engine/git/timed_run.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::git {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTailBytes = 2048;

// One output pipe read to its end while the child runs and after it.
struct Reader {
  const char* stream;
  core::OwnedFd fd;
  std::string bytes;
  std::optional<std::string> failure;  // the system's text of a failed read

  bool open() const { return fd.valid() && !failure; }
  void read_once() {
    char buffer[64 * 1024];
    auto n = fd.read_some(buffer);
    if (!n) {
      if (n.error().os_error != EAGAIN) failure = core::os_error_text(n.error().os_error);
    } else if (*n == 0) {
      fd.reset();
    } else {
      bytes.append(buffer, *n);
    }
  }
};

// Moves bytes from the open readers until `deadline`, or until the pidfd
// (when given) says the child is gone. False when poll itself failed.
bool pump(Reader& out, Reader& err, int pidfd, Clock::time_point deadline, bool& exited) {
  pollfd fds[3];
  Reader* readers[3] = {};
  nfds_t count = 0;
  for (Reader* r : {&out, &err}) {
    if (!r->open()) continue;
    readers[count] = r;
    fds[count++] = pollfd{r->fd.get(), POLLIN, 0};
  }
  int pid_index = -1;
  if (pidfd >= 0) {
    pid_index = static_cast<int>(count);
    fds[count++] = pollfd{pidfd, POLLIN, 0};
  }
  if (count == 0) return true;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  int n = ::poll(fds, count, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
  if (n < 0) return errno == EINTR;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (static_cast<int>(i) == pid_index) {
      exited = true;
    } else {
      readers[i]->read_once();
    }
  }
  return true;
}

// Collects what is left after the child is gone, both pipes together within
// the drain limit: a process the child left behind may hold a pipe open.
void drain(Reader& out, Reader& err, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool unused = false;
  while ((out.open() || err.open()) && Clock::now() < deadline) {
    if (!pump(out, err, -1, deadline, unused)) break;
  }
}

// Why a drained reader delivered no bytes, if it did not.
std::optional<std::string> reader_error(const Reader& r, std::string_view label) {
  if (r.failure) return fmt::format("{} {} read failed: {}", label, r.stream, *r.failure);
  if (r.fd.valid()) return fmt::format("{} {} pipe remained open after child exit", label, r.stream);
  return std::nullopt;
}

void set_nonblocking(const core::OwnedFd& fd) {
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

std::string exit_failure(std::string_view label, const CommandOutput& output) {
  std::string message = output.status.code
                            ? fmt::format("{} exited with status {}", label, *output.status.code)
                            : fmt::format("{} exited without an exit code", label);
  return append_stderr_tail(message, output.err);
}

}  // namespace

std::string append_stderr_tail(std::string_view message, std::string_view stderr_bytes) {
  std::string decoded = core::to_utf8_lossy(stderr_bytes);
  std::string_view text = core::trim(decoded);
  if (text.empty()) return std::string(message);
  std::string result(message);
  result += "; stderr tail: ";
  if (text.size() > kTailBytes) {
    std::size_t start = text.size() - kTailBytes;
    // Forward to the next character boundary: never start inside a character.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    result += "...";
    text.remove_prefix(start);
  }
  result += text;
  return result;
}

Result<CommandOutput, GitError> run_timed_command(const core::SpawnOptions& command, std::string_view label,
                                                  TimedRunLimits limits) {
  core::SpawnOptions options = command;
  options.stdin_mode = core::Stdio::Null;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Pipe;
  options.new_process_group = true;
  options.kill_on_drop = true;
  auto child = core::spawn(options);
  if (!child)
    return unexpected(GitError(fmt::format("{} failed to spawn: {}", label, child.error().message)));

  Reader out{"stdout", child->take_stdout(), {}, {}};
  Reader err{"stderr", child->take_stderr(), {}, {}};
  if (!out.fd) return unexpected(GitError(fmt::format("{} could not capture stdout", label)));
  if (!err.fd) return unexpected(GitError(fmt::format("{} could not capture stderr", label)));
  set_nonblocking(out.fd);
  set_nonblocking(err.fd);

  // Both pipes are read while waiting, so a child writing much never blocks.
  const auto deadline = Clock::now() + limits.wait_limit;
  bool exited = false;
  std::optional<std::string> failure;
  while (!exited && Clock::now() < deadline) {
    if (!pump(out, err, child->pidfd(), deadline, exited)) {
      failure = fmt::format("{} wait failed: {}", label, core::os_error_text(errno));
      break;
    }
  }
  if (!failure && !exited) failure = fmt::format("{} timed out", label);

  std::optional<core::ExitStatus> status;
  if (!failure) {
    auto reaped = child->wait();
    if (reaped) {
      status = *reaped;
    } else {
      failure = fmt::format("{} wait failed: {}", label, reaped.error().message);
    }
  }
  if (failure) {
    // Everything the child started goes with it.
    (void)child->kill();
    (void)child->wait();
  }

  drain(out, err, limits.drain_limit);
  if (failure) {
    // What standard output held no longer matters; standard error explains.
    if (auto err_error = reader_error(err, label)) {
      return unexpected(GitError(fmt::format("{}; {}", *failure, *err_error)));
    }
    return unexpected(GitError(append_stderr_tail(*failure, err.bytes)));
  }
  for (const Reader* r : {&out, &err}) {
    if (auto error = reader_error(*r, label)) return unexpected(GitError(*error));
  }
  return CommandOutput{*status, std::move(out.bytes), std::move(err.bytes)};
}

Result<std::optional<std::string>, GitError> find_executable(std::string_view program,
                                                             TimedRunLimits limits) {
  std::string label = fmt::format("{} executable lookup", program);
  core::SpawnOptions which("which", {std::string(program)});
  auto output = TAVRIN_TRY_VALUE(run_timed_command(which, label, limits));
  if (output.status.code == 0) {
    std::string text(core::trim(output.stdout_text()));
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(core::trim(std::string_view(text).substr(0, text.find('\n'))));
  }
  if (output.status.code == 1) return std::optional<std::string>();
  return unexpected(GitError(exit_failure(label, output)));
}

Result<GitCliStatus, GitError> check_cli(TimedRunLimits limits) {
  auto path = TAVRIN_TRY_VALUE(find_executable("git", limits));
  if (!path) return GitCliStatus{};
  constexpr std::string_view kLabel = "Git version probe";
  GitCommand probe = git_command();
  probe.arg("--version");
  auto output = TAVRIN_TRY_VALUE(run_timed_command(probe.spawn_options(), kLabel, limits));
  if (!output.success()) return unexpected(GitError(exit_failure(kLabel, output)));
  return GitCliStatus{true, std::string(core::trim(output.stdout_text())), std::move(path)};
}

}  // namespace tavrin::engine::git
