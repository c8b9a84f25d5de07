#pragma once

// Lets a waiting command abandon its work: the deadline of a wait race cancels
// the token, and the work's requests and sleeps end at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tavrin::cli::commands {

class CancelToken {
 public:
  using Callback = std::function<void()>;

  /// Cancels: runs every registered callback once and wakes every sleeper.
  /// Later calls do nothing.
  void cancel();
  /// True once cancelled.
  bool cancelled() const;

  /// Registers `callback` to run on cancellation (at once, on this thread, when
  /// already cancelled); returns the id for `unregister`.
  std::uint64_t on_cancel(Callback callback);
  /// Removes a callback. Once this returns the callback is not running and
  /// never will, so it may refer to objects about to be destroyed.
  void unregister(std::uint64_t id);

  /// Sleeps for `duration` unless cancelled first; false when cancelled.
  bool sleep_for(std::chrono::nanoseconds duration);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Callback> callbacks_;
};

/// Registers a callback with an optional token for the life of a scope.
class CancelRegistration {
 public:
  CancelRegistration(CancelToken* token, CancelToken::Callback callback);
  ~CancelRegistration();
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  CancelToken* token_;
  std::uint64_t id_ = 0;
};

}  // namespace tavrin::cli::commands
