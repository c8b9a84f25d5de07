#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tavrin::core {

namespace {

using Clock = std::chrono::steady_clock;

// glibc 2.36 has no wrappers for these yet.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Used when the child's environment has no PATH, as the system's exec does.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Keeps a new descriptor off 0, 1 and 2, which the child's streams are dup'ed
// onto: when the parent runs with one of them closed, a pipe end could land
// there and be overwritten by another stream's dup2 before its own.
Result<OwnedFd, int> above_stdio(int fd) {
  OwnedFd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return unexpected(errno);
  return OwnedFd(moved);
}

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

Result<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno);
  OwnedFd read_end(fds[0]);
  OwnedFd write_end(fds[1]);
  auto read = above_stdio(read_end.release());
  if (!read) return unexpected(read.error());
  auto write = above_stdio(write_end.release());
  if (!write) return unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

ExitStatus exit_status_of(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Closes the posix_spawn structures on every path out of spawn().
struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

ProcessError spawn_error(int errno_value) {
  return ProcessError::from_os(ProcessError::Kind::SpawnFailed, errno_value);
}

}  // namespace

Result<std::string, ProcessError> find_program_in_path(std::string_view name, std::string_view path_text) {
  if (name.empty()) return unexpected(spawn_error(ENOENT));
  if (name.find('/') != std::string_view::npos) return std::string(name);
  int failure = ENOENT;
  for (;;) {
    std::size_t colon = path_text.find(':');
    std::string_view dir = path_text.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
        return dir.empty() ? "./" + candidate : candidate;
      }
      failure = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path_text.remove_prefix(colon + 1);
  }
  return unexpected(spawn_error(failure));
}

// ---- SpawnOptions ----------------------------------------------------------

SpawnOptions& SpawnOptions::env_clear() {
  env_cleared_ = true;
  env_changes_.clear();
  return *this;
}

SpawnOptions& SpawnOptions::env_set(std::string name, std::string value) {
  env_changes_[std::move(name)] = std::move(value);
  return *this;
}

SpawnOptions& SpawnOptions::env_remove(std::string name) {
  env_changes_[std::move(name)] = std::nullopt;
  return *this;
}

std::vector<std::string> SpawnOptions::environment() const {
  std::map<std::string, std::string> merged;
  if (!env_cleared_) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      std::size_t eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      merged.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : env_changes_) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// ---- Child -----------------------------------------------------------------

struct Child::State {
  pid_t pid = -1;
  OwnedFd pidfd;
  bool leads_group = true;
  bool kill_on_drop = true;

  // Guards the fields below. Reaping happens only under it, so a group signal
  // sent under it cannot reach a reused pid.
  std::mutex mutex;
  std::optional<ExitStatus> status;
  OwnedFd stdin_end;
  OwnedFd stdout_end;
  OwnedFd stderr_end;

  // Reaps the child if it has exited; with `block`, waits for the exit.
  Result<std::optional<ExitStatus>, ProcessError> reap_locked(bool block) {
    if (status) return status;
    for (;;) {
      siginfo_t info{};
      int flags = WEXITED | (block ? 0 : WNOHANG);
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, flags) != 0) {
        if (errno == EINTR) continue;
        return unexpected(ProcessError::from_os(ProcessError::Kind::WaitFailed, errno));
      }
      if (info.si_pid == 0) return std::nullopt;
      status = exit_status_of(info);
      return status;
    }
  }

  Result<void, ProcessError> kill_locked() {
    if (status) return {};
    int result = leads_group ? ::killpg(pid, SIGKILL) : pidfd_send_signal(pidfd.get(), SIGKILL);
    if (result != 0 && errno != ESRCH) {
      return unexpected(ProcessError::from_os(ProcessError::Kind::SignalFailed, errno));
    }
    return {};
  }

  // Waits for the exit until `deadline` (forever without one), then reaps.
  Result<std::optional<ExitStatus>, ProcessError> wait_until(std::optional<Clock::time_point> deadline) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        auto reaped = reap_locked(false);
        if (!reaped || *reaped) return reaped;
      }
      int timeout_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      // The pidfd turns readable when the child exits; the lock is not held
      // here so that others can signal the child meanwhile.
      pollfd ready{pidfd.get(), POLLIN, 0};
      int n = ::poll(&ready, 1, timeout_ms);
      if (n < 0 && errno != EINTR) {
        return unexpected(ProcessError::from_os(ProcessError::Kind::WaitFailed, errno));
      }
    }
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->status || !state_->kill_on_drop) return;
  // A failed kill leaves nothing to do but try to reap; blocking on a child we
  // could not kill would hang the caller, so only reap when the kill went out.
  if (state_->kill_locked()) (void)state_->reap_locked(true);
}

pid_t Child::pid() const {
  return state_->pid;
}
int Child::pidfd() const {
  return state_->pidfd.get();
}

OwnedFd Child::take_stdin() {
  std::lock_guard lock(state_->mutex);
  return std::move(state_->stdin_end);
}

OwnedFd Child::take_stdout() {
  std::lock_guard lock(state_->mutex);
  return std::move(state_->stdout_end);
}

OwnedFd Child::take_stderr() {
  std::lock_guard lock(state_->mutex);
  return std::move(state_->stderr_end);
}

Result<void, ProcessError> Child::signal(int signal) {
  if (pidfd_send_signal(state_->pidfd.get(), signal) != 0) {
    return unexpected(ProcessError::from_os(ProcessError::Kind::SignalFailed, errno));
  }
  return {};
}

Result<void, ProcessError> Child::signal_group(int signal) {
  if (!state_->leads_group) {
    return unexpected(
        ProcessError{ProcessError::Kind::NoOwnGroup, "process does not lead its own process group", 0});
  }
  std::lock_guard lock(state_->mutex);
  if (state_->status) return unexpected(ProcessError::from_os(ProcessError::Kind::SignalFailed, ESRCH));
  if (::killpg(state_->pid, signal) != 0) {
    return unexpected(ProcessError::from_os(ProcessError::Kind::SignalFailed, errno));
  }
  return {};
}

Result<void, ProcessError> Child::kill() {
  std::lock_guard lock(state_->mutex);
  return state_->kill_locked();
}

Result<std::optional<ExitStatus>, ProcessError> Child::try_wait() {
  std::lock_guard lock(state_->mutex);
  return state_->reap_locked(false);
}

Result<ExitStatus, ProcessError> Child::wait() {
  auto status = state_->wait_until(std::nullopt);
  if (!status) return unexpected(status.error());
  return **status;
}

Result<std::optional<ExitStatus>, ProcessError> Child::wait_for(std::chrono::milliseconds timeout) {
  return state_->wait_until(Clock::now() + timeout);
}

// ---- spawn -----------------------------------------------------------------

Result<Child, ProcessError> spawn(const SpawnOptions& options) {
  if (has_nul(options.program)) return unexpected(spawn_error(EINVAL));
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return unexpected(spawn_error(EINVAL));
  }
  std::vector<std::string> environment = options.environment();
  std::string_view path_text = kDefaultPath;
  for (const auto& entry : environment) {
    if (has_nul(entry)) return unexpected(spawn_error(EINVAL));
    if (entry.starts_with("PATH=")) path_text = std::string_view(entry).substr(5);
  }
  if (options.working_directory && has_nul(*options.working_directory)) {
    return unexpected(spawn_error(EINVAL));
  }
  auto program = find_program_in_path(options.program, path_text);
  if (!program) return unexpected(program.error());

  SpawnAttributes spawn_attributes;
  posix_spawn_file_actions_t* actions = &spawn_attributes.actions;
  posix_spawnattr_t* attr = &spawn_attributes.attr;

  // The child-side pipe ends live here until posix_spawn has dup'ed them.
  std::vector<OwnedFd> child_ends;
  OwnedFd parent_ends[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int target = 0; target < 3; ++target) {
    switch (modes[target]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return unexpected(spawn_error(pipe.error()));
        OwnedFd& child_end = target == 0 ? pipe->read : pipe->write;
        parent_ends[target] = std::move(target == 0 ? pipe->write : pipe->read);
        // dup2 clears close-on-exec on the copy; the original closes with closefrom below.
        posix_spawn_file_actions_adddup2(actions, child_end.get(), target);
        child_ends.push_back(std::move(child_end));
        break;
      }
    }
  }
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(actions, options.working_directory->c_str());
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attr, 0);
  }
  // The child starts with no blocked signals and SIGPIPE at its default, even
  // when the spawning thread blocks signals or the parent ignores SIGPIPE.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, flags);

  std::vector<char*> argv;
  argv.reserve(options.args.size() + 2);
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int error = ::posix_spawn(&pid, program->c_str(), actions, attr, argv.data(), envp.data());
  if (error != 0) return unexpected(spawn_error(error));
  child_ends.clear();

  // Nobody else reaps our children, so the pid still names this child here.
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    int open_error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return unexpected(spawn_error(open_error));
  }

  auto state = std::make_unique<Child::State>();
  state->pid = pid;
  state->pidfd.reset(pidfd);
  state->leads_group = options.new_process_group;
  state->kill_on_drop = options.kill_on_drop;
  state->stdin_end = std::move(parent_ends[0]);
  state->stdout_end = std::move(parent_ends[1]);
  state->stderr_end = std::move(parent_ends[2]);
  return Child(std::move(state));
}

}  // namespace tavrin::core
