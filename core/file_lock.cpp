#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace tavrin::core {

namespace {

// Opens (creating when missing) the lock file; its content is never read or written.
Result<int, IoError> open_lock_file(const std::filesystem::path& path, mode_t mode) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return unexpected(IoError::from_errno("create", parent, ec.value()));
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno("open", path, errno));
  return fd;
}

// flock with EINTR retried; true when taken, false when held elsewhere (non-blocking only).
Result<bool, IoError> lock_fd(int fd, bool wait, const std::filesystem::path& path) {
  int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return false;
    return unexpected(IoError::from_errno("lock", path, errno));
  }
  return true;
}

std::string describe(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

Result<FileLock, IoError> FileLock::acquire(const std::filesystem::path& path, mode_t mode) {
  int fd = TAVRIN_TRY_VALUE(open_lock_file(path, mode));
  auto locked = lock_fd(fd, true, path);
  if (!locked) {
    ::close(fd);
    return unexpected(std::move(locked).error());
  }
  return FileLock(fd, path);
}

Result<std::optional<FileLock>, IoError> FileLock::try_acquire(const std::filesystem::path& path,
                                                               mode_t mode) {
  int fd = TAVRIN_TRY_VALUE(open_lock_file(path, mode));
  auto locked = lock_fd(fd, false, path);
  if (!locked || !*locked) {
    ::close(fd);
    if (!locked) return unexpected(std::move(locked).error());
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(fd, path));
}

Result<FileLock, IoError> FileLock::acquire_with_retry(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout,
                                                       std::chrono::milliseconds retry_interval,
                                                       mode_t mode) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto attempt = TAVRIN_TRY_VALUE(try_acquire(path, mode));
    if (attempt) return std::move(*attempt);
    const auto now = Clock::now();
    if (now >= deadline) {
      return unexpected(
          IoError::other(IoError::Kind::TimedOut, "lock", path, "still held after " + describe(timeout)));
    }
    // Sleep no further than the deadline, so the last attempt falls on it.
    auto pause = std::min<Clock::duration>(retry_interval, deadline - now);
    std::this_thread::sleep_for(pause);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Closing the only descriptor of this open file description drops the flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tavrin::core
