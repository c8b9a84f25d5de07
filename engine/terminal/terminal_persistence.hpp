#pragma once

// The checkpoint store of a host's terminals: a folder of its own under the
// data root's `terminal-sessions`, owned by exactly one host process at a time
// through an advisory lock on its `.lock` file. Opening it is how a host
// claims its terminals; the checkpoint records themselves come with the
// terminals.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::terminal {

class TerminalPersistence {
 public:
  /// How long `open` retries a lock that another process holds.
  static constexpr std::chrono::milliseconds kLockWait{2000};
  static constexpr std::chrono::milliseconds kLockRetry{20};

  /// Creates `<root>/terminal-sessions/<sha256 of binding>` (0700) and takes
  /// its `.lock` (0600), retrying every 20 ms for up to `lock_wait`. Fails
  /// with "Terminal persistence is already owned by another host process: {}"
  /// (the last attempt's system text) or with the system's text of a failed
  /// folder or file step.
  static Result<std::shared_ptr<TerminalPersistence>, std::string> open(
      const std::filesystem::path& root, std::string binding,
      std::chrono::milliseconds lock_wait = kLockWait);

  TerminalPersistence(const TerminalPersistence&) = delete;
  TerminalPersistence& operator=(const TerminalPersistence&) = delete;
  /// Releases the lock.
  ~TerminalPersistence();

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& binding() const { return binding_; }

  /// The lowercase hexadecimal SHA-256 of a binding.
  static std::string binding_digest(std::string_view binding);

 private:
  TerminalPersistence(std::filesystem::path dir, std::string binding, int lock_fd);
  std::filesystem::path dir_;
  std::string binding_;
  int lock_fd_ = -1;
};

}  // namespace tavrin::engine::terminal
