#include "adapters/managed_process.hpp"

#include <poll.h>

#include <cerrno>

namespace tavrin::adapters {

ManagedProcess::ManagedProcess(core::Child child)
    : child_(std::move(child)),
      pid_(child_.pid()),
      stdin_(child_.take_stdin()),
      stdout_(child_.take_stdout()) {}

Result<void, core::ProcessError> ManagedProcess::write_line(std::string_view line) {
  std::lock_guard lock(stdin_mutex_);
  if (!stdin_) return unexpected(core::ProcessError::from_os(core::ProcessError::Kind::IoFailed, EPIPE));
  std::string text(line);
  text += '\n';
  return stdin_.write_all(text);
}

void ManagedProcess::close_stdin() {
  std::lock_guard lock(stdin_mutex_);
  stdin_.reset();
}

Result<std::optional<std::string>, core::ProcessError> ManagedProcess::read_line(
    std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(stdout_mutex_);
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  while (true) {
    if (const std::size_t newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_ || !stdout_) {
      // The bytes after the last newline still form the last line.
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return unexpected(core::ProcessError::from_os(core::ProcessError::Kind::IoFailed, ETIMEDOUT));
      pollfd fd{stdout_.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR)
        return unexpected(core::ProcessError::from_os(core::ProcessError::Kind::IoFailed, errno));
      if (ready <= 0) continue;
    }
    char chunk[8192];
    auto got = stdout_.read_some(chunk);
    if (!got) return unexpected(std::move(got.error()));
    if (*got == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, *got);
  }
}

}  // namespace tavrin::adapters
