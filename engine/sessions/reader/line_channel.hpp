#pragma once

// The hand-over of output lines from a reader's line task to its loop: at
// most `capacity` lines wait; the line task waits while it is full. A busy
// loop takes lines without waking anybody: the waiting line task is woken
// only once the channel has drained to half, and the loop only when it waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::engine::sessions::reader {

class LineChannel {
 public:
  explicit LineChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  /// Hands a line over, waiting while `capacity` lines wait; false once the
  /// receiving side has closed.
  bool send(std::string line);
  /// No more lines will come; the receiver sees the end once it has taken the rest.
  void close_sending();
  /// The receiver is gone; a waiting sender gives up.
  void close_receiving();

  enum class Received { Line, Timeout, Closed };
  /// The next line into `out`, waiting until `deadline` (none: as long as it
  /// takes); Closed once the sender closed and every line was taken.
  Received receive(std::string& out, std::optional<std::chrono::steady_clock::time_point> deadline);
  /// The next line without waiting: Timeout when none is there.
  Received try_receive(std::string& out);

 private:
  Received take_locked(std::string& out);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<std::string> lines_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  bool receiver_waiting_ = false;
  bool sender_waiting_ = false;
};

}  // namespace tavrin::engine::sessions::reader
