#pragma once

// A file descriptor with one owner, closed when that owner goes.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/process_error.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// A file descriptor we own; closed when dropped. Movable, not copyable.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  /// The descriptor, or -1 when empty.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  /// Gives up ownership and returns the descriptor (-1 when empty).
  int release();
  /// Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);
  /// Closes the held descriptor now and leaves this empty; the error number
  /// of a failed close (which still frees the descriptor), 0 otherwise.
  int close();

  /// Reads what is available, at most `buffer.size()` bytes, retrying on
  /// interruption; 0 means end of stream. IoFailed on a read error (EAGAIN
  /// included, for a non-blocking descriptor).
  Result<std::size_t, ProcessError> read_some(std::span<char> buffer);
  /// Writes as much of `bytes` as one write takes, retrying on interruption.
  /// Never raises SIGPIPE: a pipe without readers gives IoFailed with EPIPE.
  Result<std::size_t, ProcessError> write_some(std::string_view bytes);
  /// Writes all of `bytes` (waiting for room on a non-blocking descriptor);
  /// the first failure is returned, EPIPE as with `write_some`.
  Result<void, ProcessError> write_all(std::string_view bytes);

 private:
  int fd_ = -1;
};

}  // namespace tavrin::core
