#include "core/process_run.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tavrin::core {

namespace {

using Clock = std::chrono::steady_clock;

// One read or write per readiness keeps a child that floods a pipe from
// starving the exit and deadline checks.
constexpr std::size_t kChunk = 64 * 1024;

void set_nonblocking(const OwnedFd& fd) {
  if (!fd) return;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Collects one output pipe; it closes at end of stream or on a read failure.
struct Collector {
  const char* name;
  OwnedFd fd;
  std::string bytes;
  std::optional<ProcessError> failure;

  bool open() const { return fd.valid(); }

  void read_once() {
    char buffer[kChunk];
    auto n = fd.read_some(buffer);
    if (!n) {
      if (n.error().os_error == EAGAIN) return;
      failure = n.error();
      fd.reset();
    } else if (*n == 0) {
      fd.reset();
    } else {
      bytes.append(buffer, *n);
    }
  }
};

// Feeds the input bytes to the child's standard input and closes it when done.
// A child that does not read its input (EPIPE, or any other write failure)
// ends the input early; that is not an error of the run.
struct Feeder {
  OwnedFd fd;
  std::string_view rest;

  void write_once() {
    auto n = fd.write_some(rest.substr(0, kChunk));
    if (!n) {
      if (n.error().os_error != EAGAIN) fd.reset();
      return;
    }
    rest.remove_prefix(*n);
    if (rest.empty()) fd.reset();
  }
};

// Polls the open pipes (and the pidfd while `child` is given) once, up to
// `deadline`, and moves bytes. Returns false when poll itself failed.
bool pump(Collector& out, Collector& err, Feeder& feeder, const Child* child, Clock::time_point deadline,
          bool& child_ready) {
  pollfd fds[4];
  Collector* collectors[4] = {};
  nfds_t count = 0;
  int feeder_index = -1;
  int child_index = -1;
  for (Collector* c : {&out, &err}) {
    if (!c->open()) continue;
    collectors[count] = c;
    fds[count++] = pollfd{c->fd.get(), POLLIN, 0};
  }
  if (feeder.fd) {
    feeder_index = static_cast<int>(count);
    fds[count++] = pollfd{feeder.fd.get(), POLLOUT, 0};
  }
  if (child) {
    child_index = static_cast<int>(count);
    fds[count++] = pollfd{child->pidfd(), POLLIN, 0};
  }
  int n = ::poll(fds, count, poll_timeout(deadline));
  if (n < 0) return errno == EINTR;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (collectors[i]) {
      collectors[i]->read_once();
    } else if (static_cast<int>(i) == feeder_index) {
      feeder.write_once();
    } else if (static_cast<int>(i) == child_index) {
      child_ready = true;
    }
  }
  return true;
}

RunError os_failure(RunError::Kind kind, std::string message, std::string which, int errno_value) {
  std::string os_text = os_error_text(errno_value);
  return RunError{kind, message + os_text, std::move(which), std::move(os_text), errno_value};
}

RunError pipe_failure(const Collector& c) {
  if (c.failure) {
    RunError error{RunError::Kind::ReadFailed, std::string(c.name) + " read failed: " + c.failure->message,
                   c.name, c.failure->message, c.failure->os_error};
    return error;
  }
  return RunError{RunError::Kind::PipeRemainedOpen,
                  std::string(c.name) + " pipe remained open after child exit", c.name, "", 0};
}

}  // namespace

std::string_view RunError::code() const {
  switch (kind) {
    case Kind::SpawnFailed:
      return "spawn_failed";
    case Kind::TimedOut:
      return "timed_out";
    case Kind::WaitFailed:
      return "wait_failed";
    case Kind::ReadFailed:
      return "read_failed";
    case Kind::PipeRemainedOpen:
      return "pipe_remained_open";
  }
  return "internal";
}

Result<RunOutput, RunError> run_with_limit(const SpawnOptions& options, RunLimits limits,
                                           std::optional<std::string_view> input) {
  SpawnOptions child_options = options;
  child_options.stdin_mode = input ? Stdio::Pipe : Stdio::Null;
  child_options.stdout_mode = Stdio::Pipe;
  child_options.stderr_mode = Stdio::Pipe;
  // Every way out of here drops the child; none may leave it running.
  child_options.kill_on_drop = true;

  auto child = spawn(child_options);
  if (!child) {
    return unexpected(
        os_failure(RunError::Kind::SpawnFailed, "failed to spawn process: ", "", child.error().os_error));
  }
  Collector out{"stdout", child->take_stdout(), {}, {}};
  Collector err{"stderr", child->take_stderr(), {}, {}};
  Feeder feeder{child->take_stdin(), input.value_or("")};
  if (feeder.rest.empty()) feeder.fd.reset();
  for (const OwnedFd* fd : {&out.fd, &err.fd, &feeder.fd}) set_nonblocking(*fd);

  // The outputs are read while we wait, so a child writing much never blocks
  // on a full pipe.
  const auto wait_deadline = Clock::now() + limits.wait_limit;
  std::optional<ExitStatus> status;
  while (!status) {
    bool child_ready = false;
    if (!pump(out, err, feeder, &*child, wait_deadline, child_ready)) {
      return unexpected(os_failure(RunError::Kind::WaitFailed, "failed to wait for process: ", "", errno));
    }
    if (child_ready || Clock::now() >= wait_deadline) {
      auto exited = child->try_wait();
      if (!exited) {
        return unexpected(os_failure(RunError::Kind::WaitFailed, "failed to wait for process: ", "",
                                     exited.error().os_error));
      }
      status = *exited;
      if (!status && Clock::now() >= wait_deadline) {
        (void)child->kill();
        (void)child->wait();
        return unexpected(RunError{RunError::Kind::TimedOut, "process timed out", "", "", 0});
      }
    }
  }
  feeder.fd.reset();

  // Both pipes are collected together under one limit: a grandchild that
  // inherited a pipe may hold it open long after the child is gone.
  const auto drain_deadline = Clock::now() + limits.drain_limit;
  while ((out.open() || err.open()) && Clock::now() < drain_deadline) {
    bool unused = false;
    if (!pump(out, err, feeder, nullptr, drain_deadline, unused)) {
      int error = errno;
      for (Collector* c : {&out, &err}) {
        if (c->open() && !c->failure) c->failure = ProcessError::from_os(ProcessError::Kind::IoFailed, error);
      }
      break;
    }
  }
  for (const Collector* c : {&out, &err}) {
    if (c->failure || c->open()) return unexpected(pipe_failure(*c));
  }
  return RunOutput{*status, std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace tavrin::core
