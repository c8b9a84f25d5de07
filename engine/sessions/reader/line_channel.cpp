#include "engine/sessions/reader/line_channel.hpp"

namespace tavrin::engine::sessions::reader {

bool LineChannel::send(std::string line) {
  std::unique_lock lock(mutex_);
  while (lines_.size() >= capacity_ && !receiving_closed_) {
    sender_waiting_ = true;
    writable_.wait(lock);
  }
  sender_waiting_ = false;
  if (receiving_closed_) return false;
  lines_.push_back(std::move(line));
  if (receiver_waiting_) readable_.notify_one();
  return true;
}

void LineChannel::close_sending() {
  std::lock_guard lock(mutex_);
  sending_closed_ = true;
  readable_.notify_all();
}

void LineChannel::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  writable_.notify_all();
}

LineChannel::Received LineChannel::take_locked(std::string& out) {
  out = std::move(lines_.front());
  lines_.pop_front();
  // A waiting sender is woken once the channel has drained to half.
  if (sender_waiting_ && lines_.size() <= capacity_ / 2) writable_.notify_one();
  return Received::Line;
}

LineChannel::Received LineChannel::try_receive(std::string& out) {
  std::lock_guard lock(mutex_);
  if (!lines_.empty()) return take_locked(out);
  return sending_closed_ ? Received::Closed : Received::Timeout;
}

LineChannel::Received LineChannel::receive(std::string& out,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  while (lines_.empty() && !sending_closed_) {
    receiver_waiting_ = true;
    if (!deadline) {
      readable_.wait(lock);
    } else if (readable_.wait_until(lock, *deadline) == std::cv_status::timeout && lines_.empty() &&
               !sending_closed_) {
      receiver_waiting_ = false;
      return Received::Timeout;
    }
  }
  receiver_waiting_ = false;
  if (!lines_.empty()) return take_locked(out);
  return Received::Closed;
}

}  // namespace tavrin::engine::sessions::reader
