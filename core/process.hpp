#pragma once

// Child processes: started from an argument vector (never through a shell), in
// their own process group, and signalled through a pidfd or their still-unreaped
// group, so a reused pid can never be hit.
//
// A process that uses this unit must not set SIGCHLD to SIG_IGN and must not
// reap children it did not start (waitpid(-1, ...)): either would reap our
// children behind our back and break the pid guarantees above.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/owned_fd.hpp"
#include "core/process_error.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Finds `name` the way the system's exec does: a name with a slash is returned
/// as it is; otherwise the first executable regular file `dir/name` over the
/// colon-separated `path_text` (an empty entry is the working directory). Fails
/// with ENOENT, or EACCES when only non-executable candidates were found.
Result<std::string, ProcessError> find_program_in_path(std::string_view name, std::string_view path_text);

/// Where a standard stream of the child goes.
enum class Stdio {
  Null,     ///< the null device
  Pipe,     ///< a new pipe whose other end the Child holds
  Inherit,  ///< the parent's own stream
};

/// How to start a child process.
class SpawnOptions {
 public:
  SpawnOptions() = default;
  explicit SpawnOptions(std::string program, std::vector<std::string> args = {})
      : program(std::move(program)), args(std::move(args)) {}

  /// A path (relative paths count from the child's working directory), or a
  /// bare name looked up in the PATH of the child's environment.
  std::string program;
  /// Arguments after the program name; passed literally, never interpreted.
  std::vector<std::string> args;
  /// The child's working directory; the parent's when unset.
  std::optional<std::string> working_directory;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  /// The child leads a new process group whose id is its pid.
  bool new_process_group = true;
  /// Dropping a Child that has not been reaped kills its group and reaps it.
  bool kill_on_drop = true;

  /// Starts the child with an empty environment plus what `env_set` adds later.
  SpawnOptions& env_clear();
  /// Sets `name` to `value` in the child's environment.
  SpawnOptions& env_set(std::string name, std::string value);
  /// Leaves `name` out of the child's environment.
  SpawnOptions& env_remove(std::string name);
  /// The child's environment as "NAME=value" entries: the parent's current one
  /// (unless cleared) with the changes above applied.
  std::vector<std::string> environment() const;

 private:
  bool env_cleared_ = false;
  std::map<std::string, std::optional<std::string>> env_changes_;
};

/// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  /// True for exit code 0.
  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

/// A started child process. Safe to share between threads (one may wait while
/// another signals). Movable, not copyable; a moved-from Child may only be
/// destroyed or assigned to.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// With kill_on_drop, a child not yet reaped has its group (or itself, when
  /// it shares ours) killed with SIGKILL and is reaped, leaving no zombie.
  ~Child();

  pid_t pid() const;
  /// The pidfd that refers to this child; readable once it has exited.
  int pidfd() const;

  /// The parent's end of a piped stream; empty when not piped or already taken.
  OwnedFd take_stdin();
  OwnedFd take_stdout();
  OwnedFd take_stderr();

  /// Sends `signal` to the child itself through its pidfd; ESRCH once reaped.
  Result<void, ProcessError> signal(int signal);
  /// Sends `signal` to the child's process group. Only while the child is not
  /// reaped (its pid, the group id, is still ours): afterwards ESRCH.
  /// NoOwnGroup when the child was started in our group.
  Result<void, ProcessError> signal_group(int signal);
  /// SIGKILL to the child's group (or to the child alone when it shares ours).
  /// Succeeds when the child is already gone.
  Result<void, ProcessError> kill();

  /// The exit status if the child has exited (reaping it), without blocking.
  Result<std::optional<ExitStatus>, ProcessError> try_wait();
  /// Blocks until the child exits and reaps it; later calls return the same status.
  Result<ExitStatus, ProcessError> wait();
  /// Like `wait`, but gives up after `timeout`, returning no status.
  Result<std::optional<ExitStatus>, ProcessError> wait_for(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  friend Result<Child, ProcessError> spawn(const SpawnOptions& options);

  std::unique_ptr<State> state_;
};

/// Starts a child as `options` say. SpawnFailed carries the system's text, e.g.
/// "No such file or directory (os error 2)" for a missing program or working
/// directory; EINVAL for an argument or environment entry holding a NUL byte.
/// Descriptors other than 0, 1 and 2 are never passed on to the child.
Result<Child, ProcessError> spawn(const SpawnOptions& options);

}  // namespace tavrin::core
