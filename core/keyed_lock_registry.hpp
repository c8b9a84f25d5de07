#pragma once

// One read-write lock per key (a session id, a path), created on first use and
// gone once nobody holds or waits for it. The registry only remembers locks
// weakly; whoever uses a lock keeps it alive, and so does any guard of it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/async_lock.hpp"

namespace tavrin::core {

class KeyedLockRegistry {
 public:
  /// The live lock of `key`, or a new one remembered for it. Every call first
  /// forgets the locks that have died, whatever their key.
  std::shared_ptr<AsyncRwLock> lock_for(std::string_view key);

  /// How many keys are remembered, dead ones not yet forgotten included.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<AsyncRwLock>, std::less<>> locks_;
};

}  // namespace tavrin::core
