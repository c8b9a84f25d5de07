#include "engine/agents/handshake_cache.hpp"

#include <vector>

namespace tavrin::engine::agents {

std::string path_components_key(std::string_view path) {
  std::vector<std::string_view> parts;
  const bool absolute = path.starts_with('/');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Only a leading "." of a relative path is a component of its own.
    if (!part.empty() && (part != "." || (start == 0 && !absolute))) parts.push_back(part);
    start = end + 1;
  }
  std::string key = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '/';
    key += parts[i];
  }
  return key;
}

HandshakeCache::HandshakeCache(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point HandshakeCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<AgentDetectResult> HandshakeCache::get_fresh(std::string_view agent_id,
                                                           const std::optional<std::string>& path) const {
  const auto at = now();
  Key key{std::string(agent_id), path ? std::optional(path_components_key(*path)) : std::nullopt};
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A stamp later than now counts as age zero.
  if (at > it->second.stamp && at - it->second.stamp > kFreshFor) return std::nullopt;
  return it->second.result;
}

void HandshakeCache::insert(std::string_view agent_id, const std::optional<std::string>& path,
                            AgentDetectResult result) {
  const auto stamp = now();
  Key key{std::string(agent_id), path ? std::optional(path_components_key(*path)) : std::nullopt};
  std::lock_guard lock(mutex_);
  entries_[std::move(key)] = Entry{std::move(result), stamp};
}

void HandshakeCache::invalidate(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.first.first == agent_id; });
}

std::size_t HandshakeCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tavrin::engine::agents
