#include "cli/daemon/engine_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/text.hpp"

namespace tavrin::cli::daemon {

std::filesystem::path EngineLock::path_for(const std::filesystem::path& root) {
  return root / "engine.lock";
}

std::optional<pid_t> EngineLock::holder(const std::filesystem::path& root) {
  auto text = core::read_file(path_for(root));
  if (!text) return std::nullopt;
  auto trimmed = core::trim(*text);
  pid_t pid = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), pid);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || pid <= 0) return std::nullopt;
  return pid;
}

Result<EngineLock, EngineLockError> EngineLock::acquire(const std::filesystem::path& root) {
  const auto path = path_for(root);
  auto failed = [&](int error) {
    return unexpected(
        EngineLockError{EngineLockError::Kind::Failed, std::nullopt, error,
                        fmt::format("Failed to lock {}: {}", path.string(), core::os_error_text(error))});
  };
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return failed(error);
    auto pid = holder(root);
    return unexpected(EngineLockError{
        EngineLockError::Kind::Held, pid, 0,
        pid ? fmt::format("Another Tavrin engine is already running on {} (pid {})", root.string(), *pid)
            : fmt::format("Another Tavrin engine is already running on {}", root.string())});
  }
  // The pid is for the refusal text of the next engine; a failed write only loses that.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
  return EngineLock(fd);
}

EngineLock::EngineLock(EngineLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EngineLock& EngineLock::operator=(EngineLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EngineLock::~EngineLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavrin::cli::daemon
