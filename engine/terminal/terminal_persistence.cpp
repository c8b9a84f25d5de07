#include "engine/terminal/terminal_persistence.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include <openssl/evp.h>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/token.hpp"

namespace tavrin::engine::terminal {

std::string TerminalPersistence::binding_digest(std::string_view binding) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(binding.data(), binding.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return core::hex_encode(std::span<const std::uint8_t>(digest.data(), length));
}

Result<std::shared_ptr<TerminalPersistence>, std::string> TerminalPersistence::open(
    const std::filesystem::path& root, std::string binding, std::chrono::milliseconds lock_wait) {
  const auto dir = root / "terminal-sessions" / binding_digest(binding);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return unexpected(core::os_error_text(error.value()));
  if (::chmod(dir.c_str(), 0700) != 0) return unexpected(core::os_error_text(errno));

  const auto lock_path = dir / ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(core::os_error_text(errno));

  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int attempt = errno;
    if (attempt != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return unexpected("Terminal persistence is already owned by another host process: " +
                        core::os_error_text(attempt));
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  return std::shared_ptr<TerminalPersistence>(new TerminalPersistence(dir, std::move(binding), fd));
}

TerminalPersistence::TerminalPersistence(std::filesystem::path dir, std::string binding, int lock_fd)
    : dir_(std::move(dir)), binding_(std::move(binding)), lock_fd_(lock_fd) {}

TerminalPersistence::~TerminalPersistence() {
  if (::flock(lock_fd_, LOCK_UN) != 0) {
    log::warn("tavrin_engine::terminal::persistence", "Terminal persistence unlock failed: {}",
              core::os_error_text(errno));
  }
  ::close(lock_fd_);
}

}  // namespace tavrin::engine::terminal
