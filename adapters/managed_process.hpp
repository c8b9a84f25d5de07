#pragma once

// A live agent process as an adapter's spawn returns it: the child and the
// newline-delimited transport over its standard input and output.
//
// The adapter's conversation start reads the first answers of the agent from
// the same reader that the session's output reader then takes over, so no
// line is lost between the two.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/stderr_tail.hpp"
#include "core/jsonrpc_transport.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace tavrin::adapters {

class ManagedProcess {
 public:
  /// Takes over a child started with piped standard input and output.
  explicit ManagedProcess(core::Child child);
  ManagedProcess(const ManagedProcess&) = delete;
  ManagedProcess& operator=(const ManagedProcess&) = delete;

  /// The process id.
  pid_t pid() const { return pid_; }
  core::Child& child() { return child_; }

  /// The messages to and from the agent. `write_line` and `read_line` go
  /// through the same transport, so lines read either way come in order.
  core::JsonRpcTransport& transport() { return transport_; }

  /// Writes `line` and a newline to the agent's standard input.
  Result<void, core::ProcessError> write_line(std::string_view line);
  /// Closes the agent's standard input (end of input for the agent).
  void close_stdin();

  /// The next line of the agent's standard output without its newline (a
  /// trailing "\r" removed); none at the end of the output. With a time-out,
  /// an IoFailed error with ETIMEDOUT when no whole line arrived in time.
  Result<std::optional<std::string>, core::ProcessError> read_line(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  /// The standard error pipe (empty when not piped or already taken).
  core::OwnedFd take_stderr() { return child_.take_stderr(); }

  /// What the spawning adapter read of standard error, when it took it: the
  /// kept tail and the line channel (the lifecycle hands the channel to the
  /// process's output reader).
  StderrTap stderr_tap;

 private:
  core::Child child_;
  pid_t pid_;
  core::JsonRpcTransport transport_;
};

}  // namespace tavrin::adapters
