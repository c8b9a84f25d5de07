#pragma once

// One engine per data root. The daemon holds an exclusive advisory lock on
// `<root>/engine.lock` for its whole life, taken before it writes, loads or
// repairs anything, so a second daemon (or a desktop program, which takes the
// same lock) on the same root stops at once and leaves the running engine's
// work items, session logs, settings and runtime files alone. Offline repairs
// of the command line take it too, for as long as they write.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavrin::cli::daemon {

/// Why the lock was not taken.
struct EngineLockError {
  enum class Kind {
    Held,    ///< another process holds it
    Failed,  ///< the lock file could not be opened or locked
  };
  Kind kind = Kind::Failed;
  std::optional<pid_t> holder;  ///< Held: the pid the lock file names, if any
  int os_error = 0;             ///< Failed: the system's error number
  /// "Another Tavrin engine is already running on {root} (pid {pid})" (the
  /// pid left out when the file does not name one), or "Failed to lock
  /// {path}: {error}".
  std::string message;

  const std::string& display() const { return message; }
};

class EngineLock {
 public:
  /// Takes the lock without waiting and records this process's id in the
  /// file. The root folder must exist.
  static Result<EngineLock, EngineLockError> acquire(const std::filesystem::path& root);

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
