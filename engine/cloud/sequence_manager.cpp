#include "engine/cloud/sequence_manager.hpp"

#include <algorithm>
#include <thread>

#include "core/log.hpp"
#include "engine/sessions/session_log.hpp"

namespace tavrin::engine::cloud {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::cloud::sequence_manager";

void log_recovery_failure(std::string_view session_id, std::string_view error) {
  log::warn(kTarget, "sequence recovery failed for session {}: {}", session_id, error);
}

}  // namespace

void SequenceManager::register_session_log_path(std::string_view session_id, std::string path) {
  std::unique_lock lock(paths_mutex_);
  if (paths_.find(session_id) != paths_.end()) return;
  paths_.emplace(std::string(session_id), std::move(path));
}

std::optional<std::string> SequenceManager::session_log_path(std::string_view session_id) const {
  std::shared_lock lock(paths_mutex_);
  auto it = paths_.find(session_id);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<SessionSequenceState> SequenceManager::get_or_create(std::string_view session_id) {
  {
    std::shared_lock lock(sequences_mutex_);
    if (auto it = sequences_.find(session_id); it != sequences_.end()) return it->second;
  }
  std::unique_lock lock(sequences_mutex_);
  auto it = sequences_.find(session_id);
  if (it == sequences_.end())
    it = sequences_.emplace(std::string(session_id), std::make_shared<SessionSequenceState>()).first;
  return it->second;
}

void SequenceManager::ensure_recovered(std::string_view session_id, SessionSequenceState& state) {
  if (state.recovered) return;
  std::optional<std::string> path = session_log_path(session_id);
  if (path) {
    auto highest = engine::sessions::max_sequence_in_log(*path);
    if (highest) {
      state.counter = std::max(state.counter, *highest);
    } else {
      log_recovery_failure(session_id, highest.error());
    }
  }
  state.recovered = true;
}

std::uint64_t SequenceManager::next_sequence(std::string_view session_id) {
  auto state = get_or_create(session_id);
  std::lock_guard lock(state->mutex);
  ensure_recovered(session_id, *state);
  return ++state->counter;
}

std::uint64_t SequenceManager::current_sequence(std::string_view session_id) {
  bool known;
  {
    std::shared_lock lock(sequences_mutex_);
    known = sequences_.find(session_id) != sequences_.end();
  }
  if (!known && !session_log_path(session_id)) return 0;
  auto state = get_or_create(session_id);
  std::lock_guard lock(state->mutex);
  ensure_recovered(session_id, *state);
  return state->counter;
}

void SequenceManager::register_and_recover(std::string_view session_id, std::string path) {
  register_session_log_path(session_id, std::move(path));
  auto state = get_or_create(session_id);
  std::lock_guard lock(state->mutex);
  ensure_recovered(session_id, *state);
}

void SequenceManager::reset(std::string_view session_id) {
  auto state = get_or_create(session_id);
  std::lock_guard lock(state->mutex);
  state->counter = 0;
  state->recovered = true;
}

RecoveryStats SequenceManager::recover_sessions(
    const std::vector<std::pair<std::string, std::string>>& sessions) {
  RecoveryStats stats;
  if (sessions.empty()) return stats;
  for (const auto& [session_id, path] : sessions) register_session_log_path(session_id, path);

  // Contiguous chunks, one per worker, each scanned one log after another.
  using Scan = Result<std::uint64_t, std::string>;
  std::vector<std::optional<Scan>> results(sessions.size());
  std::size_t parallelism = std::thread::hardware_concurrency();
  if (parallelism == 0) parallelism = 4;
  const std::size_t workers = std::min(sessions.size(), parallelism);
  const std::size_t chunk = (sessions.size() + workers - 1) / workers;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t begin = 0; begin < sessions.size(); begin += chunk) {
    const std::size_t end = std::min(sessions.size(), begin + chunk);
    threads.emplace_back([&sessions, &results, begin, end] {
      for (std::size_t i = begin; i < end; ++i)
        results[i] = engine::sessions::max_sequence_in_log(sessions[i].second);
    });
  }
  for (auto& thread : threads) thread.join();

  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::string& session_id = sessions[i].first;
    auto state = get_or_create(session_id);
    std::lock_guard lock(state->mutex);
    const Scan& scan = *results[i];
    if (scan) {
      if (state->recovered) {
        ++stats.skipped;
        continue;
      }
      state->counter = std::max(state->counter, *scan);
      state->recovered = true;
      ++stats.recovered;
      stats.max_seq = std::max(stats.max_seq, *scan);
    } else {
      log_recovery_failure(session_id, scan.error());
      state->recovered = true;
      ++stats.failed;
    }
  }
  return stats;
}

void SequenceManager::forget_session(std::string_view session_id) {
  {
    std::unique_lock lock(sequences_mutex_);
    if (auto it = sequences_.find(session_id); it != sequences_.end()) sequences_.erase(it);
  }
  std::unique_lock lock(paths_mutex_);
  if (auto it = paths_.find(session_id); it != paths_.end()) paths_.erase(it);
}

bool SequenceManager::has_sequence(std::string_view session_id) const {
  std::shared_lock lock(sequences_mutex_);
  return sequences_.find(session_id) != sequences_.end();
}

}  // namespace tavrin::engine::cloud
