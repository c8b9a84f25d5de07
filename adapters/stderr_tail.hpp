#pragma once

// An agent's standard error, read on a thread of its own while the agent
// runs: the last 64 KiB are kept for failure reports, and each line goes to
// a channel for a watcher (the Codex standard-error watcher of the reader).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/process.hpp"

namespace tavrin::adapters {

/// The kept end of a standard-error stream.
class StderrTail {
 public:
  /// How many trailing bytes are kept.
  static constexpr std::size_t kCapacity = 65'536;
  /// The bytes kept so far (invalid UTF-8 replaced).
  std::string text() const;
  void append(std::string_view bytes);

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

/// What reading a standard-error pipe gives.
struct StderrTap {
  std::shared_ptr<StderrTail> tail;
  /// One text per line without its line end; closed when the stream ends.
  std::optional<core::Receiver<std::string>> lines;
};

/// Starts reading `pipe` in chunks of 4096 bytes until it ends.
StderrTap start_stderr_tail(core::OwnedFd pipe);

}  // namespace tavrin::adapters
