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

namespace tavrin::engine::terminal {

void TerminalPersistence::put(SavedTerminal saved) {
  std::lock_guard lock(checkpoints_mutex_);
  for (auto& existing : checkpoints_) {
    if (existing.key == saved.key) {
      existing = std::move(saved);
      return;
    }
  }
  checkpoints_.push_back(std::move(saved));
}

void TerminalPersistence::remove(const TerminalKey& key) {
  std::lock_guard lock(checkpoints_mutex_);
  std::erase_if(checkpoints_, [&](const SavedTerminal& saved) { return saved.key == key; });
  std::erase_if(restore_states_, [&](const auto& entry) { return entry.first == key; });
}

std::optional<SavedTerminal> TerminalPersistence::saved(const TerminalKey& key) const {
  std::lock_guard lock(checkpoints_mutex_);
  for (const auto& saved : checkpoints_) {
    if (saved.key == key) return saved;
  }
  return std::nullopt;
}

std::vector<SavedTerminal> TerminalPersistence::saved_in(const TerminalScope& scope) const {
  std::lock_guard lock(checkpoints_mutex_);
  std::vector<SavedTerminal> found;
  for (const auto& saved : checkpoints_) {
    if (saved.key.scope == scope) found.push_back(saved);
  }
  return found;
}

std::size_t TerminalPersistence::unrestored_count(
    const std::function<bool(const TerminalKey&)>& is_live) const {
  std::lock_guard lock(checkpoints_mutex_);
  std::size_t count = 0;
  for (const auto& saved : checkpoints_) {
    if (!is_live(saved.key)) ++count;
  }
  return count;
}

std::optional<std::string> TerminalPersistence::restore_state(const TerminalKey& key) const {
  std::lock_guard lock(checkpoints_mutex_);
  for (const auto& [entry_key, state] : restore_states_) {
    if (entry_key == key) return state;
  }
  return std::nullopt;
}

void TerminalPersistence::set_restore_state(const TerminalKey& key, std::string state) {
  std::lock_guard lock(checkpoints_mutex_);
  if (states_closed_) return;
  for (auto& [entry_key, value] : restore_states_) {
    if (entry_key == key) {
      value = std::move(state);
      return;
    }
  }
  restore_states_.emplace_back(key, std::move(state));
}

void TerminalPersistence::close_states() {
  std::lock_guard lock(checkpoints_mutex_);
  states_closed_ = true;
}

bool TerminalPersistence::states_closed() const {
  std::lock_guard lock(checkpoints_mutex_);
  return states_closed_;
}

}  // namespace tavrin::engine::terminal
