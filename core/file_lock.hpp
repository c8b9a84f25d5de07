#pragma once

// Advisory lock files that order writers of one state file across processes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// An exclusive advisory lock (flock) on a lock file, held for the object's
/// life. Each object opens its own descriptor, so two locks on one path exclude
/// each other within one process as well as across processes. The lock file is
/// created when missing (with its parent folders) and never removed.
class FileLock {
 public:
  /// Mode of a lock file created by these functions, before the umask.
  static constexpr mode_t kDefaultMode = 0644;

  /// Waits without a time limit until the lock is ours.
  static Result<FileLock, IoError> acquire(const std::filesystem::path& path, mode_t mode = kDefaultMode);

  /// One attempt: the lock, or nullopt when someone else holds it.
  static Result<std::optional<FileLock>, IoError> try_acquire(const std::filesystem::path& path,
                                                              mode_t mode = kDefaultMode);

  /// Tries every `retry_interval` until `timeout` has passed (zero means one
  /// attempt); still held then gives an error of kind TimedOut.
  static Result<FileLock, IoError> acquire_with_retry(const std::filesystem::path& path,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds retry_interval,
                                                      mode_t mode = kDefaultMode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  /// The lock file's path.
  const std::filesystem::path& path() const { return path_; }
  /// True until released or moved from.
  bool held() const { return fd_ >= 0; }
  /// Releases the lock now rather than at destruction.
  void release();

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace tavrin::core
