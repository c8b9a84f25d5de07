#include "engine/presentation/session_digest_transport.hpp"

#include <limits>

namespace tavrin::engine::presentation {

void invalidate_session_digest(SessionDigestMemo& memo) {
  std::lock_guard lock(memo.mutex);
  memo.invalidation_floor = std::numeric_limits<std::uint64_t>::max();
}

std::shared_ptr<SessionDigestMemo> SessionDigestTransport::open_session(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) it = sessions_.emplace(std::string(session_id), OpenDigestSession{}).first;
  return it->second.memo;
}

void SessionDigestTransport::forget_session(std::string_view session_id) {
  std::shared_ptr<SessionDigestMemo> memo;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    memo = std::move(it->second.memo);
    sessions_.erase(it);
  }
  invalidate_session_digest(*memo);
}

bool SessionDigestTransport::has_session(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return sessions_.find(session_id) != sessions_.end();
}

}  // namespace tavrin::engine::presentation
