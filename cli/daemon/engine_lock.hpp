#pragma once

// One engine per data root. The daemon holds an exclusive advisory lock on
// `<root>/engine.lock` for its whole life, taken before it loads or repairs
// anything, so a second daemon (or a desktop program, which takes the same
// lock) on the same root stops at once and leaves the running engine's work
// items, session logs and runtime files alone.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavrin::cli::daemon {

class EngineLock {
 public:
  /// Takes the lock without waiting and records this process's id in the
  /// file. Fails with "Another Tavrin engine is already running on {root}
  /// (pid {pid})" (the pid left out when the file does not name one), or with
  /// "Failed to lock {path}: {error}".
  static Result<EngineLock, std::string> acquire(const std::filesystem::path& root);

  EngineLock(EngineLock&& other) noexcept;
  EngineLock& operator=(EngineLock&& other) noexcept;
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  /// Releases the lock; the file stays.
  ~EngineLock();

  /// `<root>/engine.lock`.
  static std::filesystem::path path_for(const std::filesystem::path& root);
  /// The process id recorded in the lock file of `root`, if any.
  static std::optional<pid_t> holder(const std::filesystem::path& root);

 private:
  explicit EngineLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavrin::cli::daemon
