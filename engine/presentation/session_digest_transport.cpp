#include "engine/presentation/session_digest_transport.hpp"

#include <algorithm>
#include <limits>

namespace tavrin::engine::presentation {

void invalidate_session_digest(SessionDigestMemo& memo) {
  std::lock_guard lock(memo.mutex);
  memo.invalidation_floor = std::numeric_limits<std::uint64_t>::max();
}

void raise_floor(SessionDigestMemo& memo, std::uint64_t floor) {
  std::lock_guard lock(memo.mutex);
  memo.invalidation_floor = std::max(memo.invalidation_floor, floor);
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

bool SessionDigestTransport::raise_generation_floor(std::string_view session_id, std::uint64_t generation) {
  OpenDigestSession entry;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return false;
    entry = it->second;
  }
  // An atomic maximum: a concurrent digest build never lowers the floor.
  std::uint64_t seen = entry.generation_floor->load();
  while (seen < generation && !entry.generation_floor->compare_exchange_weak(seen, generation)) {
  }
  if (generation > 0) raise_floor(*entry.memo, generation - 1);
  return true;
}

std::optional<std::uint64_t> SessionDigestTransport::generation_floor(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.generation_floor->load();
}

}  // namespace tavrin::engine::presentation
