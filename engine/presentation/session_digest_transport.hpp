#pragma once

// Open digest sessions and the per-session file locks that serialise work on
// one session's files (digest reads, context clears, deletion).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

/// Raises the memo's invalidation floor to `floor` unless it is higher already.
void raise_floor(SessionDigestMemo& memo, std::uint64_t floor);

struct OpenDigestSession {
  std::shared_ptr<SessionDigestMemo> memo = std::make_shared<SessionDigestMemo>();
  /// Digests built for an older context generation than this are stale.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_floor =
      std::make_shared<std::atomic<std::uint64_t>>(0);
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
  /// After a context clear: raises the open entry's generation floor to
  /// `generation` (never lowering it) and its memo's floor to one below it.
  /// False when the session has no open entry. The caller holds the
  /// session's lock from `session_locks()`.
  bool raise_generation_floor(std::string_view session_id, std::uint64_t generation);
  /// The open entry's generation floor; none without an entry.
  std::optional<std::uint64_t> generation_floor(std::string_view session_id) const;

 private:
  core::KeyedLockRegistry session_locks_;
  mutable std::mutex mutex_;
  std::map<std::string, OpenDigestSession, std::less<>> sessions_;
};

}  // namespace tavrin::engine::presentation
