#pragma once

// The coalescer of debug events for remote watchers. Debug sessions and their
// adapters come with the debug adapter client; a host built now has the
// stream with nothing in it, which it drains in order at shutdown.

#include <chrono>

namespace tavrin::engine::debug {

class DebugStreamSink {
 public:
  /// Waits at most `limit` for the coalescer to confirm that it drained what
  /// it holds; true when confirmed (at once when it holds nothing).
  bool drain(std::chrono::milliseconds /*limit*/) { return true; }
};

}  // namespace tavrin::engine::debug
