#pragma once

// Open digest sessions and the per-session file locks that serialise work on
// one session's files (digest reads, context clears, deletion).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/keyed_lock_registry.hpp"

namespace tavrin::engine::presentation {

/// A session's digest memo; its pages and pins come with the digest subsystem.
struct SessionDigestMemo {
  std::mutex mutex;
  /// Raised to the maximum when the memo must not be trusted any more.
  std::uint64_t invalidation_floor = 0;
};

struct OpenDigestSession {
  std::shared_ptr<SessionDigestMemo> memo = std::make_shared<SessionDigestMemo>();
};

/// Raises the memo's invalidation floor to the maximum.
void invalidate_session_digest(SessionDigestMemo& memo);

class SessionDigestTransport {
 public:
  /// The registry of session-file locks, keyed by session id text.
  core::KeyedLockRegistry& session_locks() { return session_locks_; }

  /// Records an open digest session (the digest requests do this).
  std::shared_ptr<SessionDigestMemo> open_session(std::string_view session_id);
  /// Removes the session's open entry and invalidates its memo when there was one.
  void forget_session(std::string_view session_id);
  /// True while the session has an open entry.
  bool has_session(std::string_view session_id) const;

 private:
  core::KeyedLockRegistry session_locks_;
  mutable std::mutex mutex_;
  std::map<std::string, OpenDigestSession, std::less<>> sessions_;
};

}  // namespace tavrin::engine::presentation
