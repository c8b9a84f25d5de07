#include "adapters/managed_process.hpp"

#include <cerrno>

namespace tavrin::adapters {

namespace {

// The process error a line step has always reported: the system's text and
// errno, ETIMEDOUT for a time-out.
core::ProcessError process_error(const core::JsonRpcTransportError& error) {
  if (error.kind == core::JsonRpcTransportError::Kind::TimedOut)
    return core::ProcessError::from_os(core::ProcessError::Kind::IoFailed, ETIMEDOUT);
  return core::ProcessError{core::ProcessError::Kind::IoFailed, error.message, error.os_error};
}

}  // namespace

ManagedProcess::ManagedProcess(core::Child child)
    : child_(std::move(child)),
      pid_(child_.pid()),
      transport_(core::JsonRpcFraming::NewlineDelimited, child_.take_stdout(), child_.take_stdin()) {}

Result<void, core::ProcessError> ManagedProcess::write_line(std::string_view line) {
  if (auto sent = transport_.send_text(line); !sent) return unexpected(process_error(sent.error()));
  return {};
}

void ManagedProcess::close_stdin() {
  transport_.close_output();
}

Result<std::optional<std::string>, core::ProcessError> ManagedProcess::read_line(
    std::optional<std::chrono::milliseconds> timeout) {
  auto line = transport_.receive_text(timeout);
  if (!line) return unexpected(process_error(line.error()));
  return std::move(*line);
}

}  // namespace tavrin::adapters
