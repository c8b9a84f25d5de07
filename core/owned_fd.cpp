#include "core/owned_fd.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::core {

namespace {

// Blocks SIGPIPE for the calling thread while it writes, so a pipe whose reader
// is gone yields EPIPE instead of ending the process, and swallows the signal
// that write left pending.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void OwnedFd::reset(int fd) {
  // close() on Linux frees the descriptor even when interrupted: never retry it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OwnedFd::close() {
  int result = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
  fd_ = -1;
  return result;
}

Result<std::size_t, ProcessError> OwnedFd::read_some(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(ProcessError::from_os(ProcessError::Kind::IoFailed, errno));
  }
}

Result<std::size_t, ProcessError> OwnedFd::write_some(std::string_view bytes) {
  SigpipeBlock block;
  for (;;) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    int error = errno;
    if (error == EPIPE) block.note_epipe();
    return unexpected(ProcessError::from_os(ProcessError::Kind::IoFailed, error));
  }
}

Result<void, ProcessError> OwnedFd::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write_some(bytes);
    if (!written) {
      if (written.error().os_error != EAGAIN) return unexpected(written.error());
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    bytes.remove_prefix(*written);
  }
  return {};
}

}  // namespace tavrin::core
