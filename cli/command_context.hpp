#pragma once

// What one invocation of the command line carries through its command: the
// data root, the engine's host id once connected, the invocation's id and
// start, the global options, and where output goes.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli {

/// Standard output and standard error of a command. Writes return the
/// system's error number on failure.
class OutputStreams {
 public:
  virtual ~OutputStreams() = default;

  /// Writes all of `bytes` to standard output.
  virtual Result<void, int> write_out(std::string_view bytes) = 0;
  /// Flushes standard output.
  virtual void flush_out() {}
  /// Writes all of `bytes` to standard error; the caller holds `lock_err()`.
  virtual Result<void, int> write_err_locked(std::string_view bytes) = 0;
  /// The process-wide standard-error lock: lines written under it never interleave.
  std::unique_lock<std::mutex> lock_err() { return std::unique_lock(err_mutex_); }
  /// Writes `bytes` to standard error under the lock.
  Result<void, int> write_err(std::string_view bytes) {
    auto lock = lock_err();
    return write_err_locked(bytes);
  }

 private:
  std::mutex err_mutex_;
};

/// The process's own descriptors 1 and 2.
OutputStreams& process_streams();

/// Standard output and error kept in memory (for running commands in-process).
class CapturedStreams : public OutputStreams {
 public:
  Result<void, int> write_out(std::string_view bytes) override;
  Result<void, int> write_err_locked(std::string_view bytes) override;
  std::string out() const;
  std::string err() const;

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
};

struct CommandContext {
  std::string root;                             ///< the data root, as text
  std::optional<std::string> host_id;           ///< the engine's host id, filled by the connect step
  core::Uuid invocation_id;                     ///< the `id` of the envelope and of heartbeat lines
  std::chrono::steady_clock::time_point start;  ///< origin of `elapsed_ms` and of the command budget
  bool json = false;                            ///< the global `--json`
  bool verbose = false;                         ///< the global `--verbose`
  OutputStreams* streams = &process_streams();

  /// A context for `root` with a fresh invocation id, started now.
  static CommandContext begin(std::string root);
  OutputStreams& io() const { return *streams; }
};

}  // namespace tavrin::cli
