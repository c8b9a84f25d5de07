#include "engine/sessions/process_manager.hpp"

namespace tavrin::engine::sessions {

std::uint64_t ProcessRegistry::next_generation(const core::Uuid& id) {
  std::erase_if(expected_exits, [&](const auto& mark) { return mark.first.first == id; });
  std::uint64_t& next = next_generations[id];
  return next++;
}

void ProcessRegistry::insert(const core::Uuid& id, ManagedProcess process) {
  if (auto it = processes.find(id); it != processes.end()) {
    it->second.retired = true;
    it->second.superseded->store(true);
    it->second = std::move(process);
    return;
  }
  processes.emplace(id, std::move(process));
}

void ProcessRegistry::store_orchestration_context(
    const core::Uuid& id, std::uint64_t generation,
    std::shared_ptr<orchestration::OrchestrationContext> context) {
  auto it = processes.find(id);
  if (it == processes.end() || it->second.generation != generation) return;
  orchestration[id] = std::move(context);
}

bool ProcessRegistry::retire(const core::Uuid& id, std::uint64_t generation) {
  auto it = processes.find(id);
  if (it == processes.end() || it->second.generation != generation) return false;
  it->second.retired = true;
  it->second.superseded->store(true);
  record_expected_exit(id, generation, 0);
  processes.erase(it);
  orchestration.erase(id);
  return true;
}

void ProcessRegistry::record_expected_exit(const core::Uuid& id, std::uint64_t generation,
                                           std::uint8_t reason) {
  expected_exits.try_emplace({id, generation}, reason);
}

std::optional<std::uint8_t> ProcessRegistry::expected_exit(const core::Uuid& id,
                                                           std::uint64_t generation) const {
  auto it = expected_exits.find({id, generation});
  if (it == expected_exits.end()) return std::nullopt;
  return it->second;
}

void ProcessRegistry::remove(const core::Uuid& id) {
  if (auto it = processes.find(id); it != processes.end()) it->second.superseded->store(true);
  processes.erase(id);
  orchestration.erase(id);
  std::erase_if(expected_exits, [&](const auto& mark) { return mark.first.first == id; });
}

bool ProcessRegistry::remove_if_generation(const core::Uuid& id, std::uint64_t generation) {
  auto it = processes.find(id);
  if (it == processes.end() || it->second.generation != generation) return false;
  it->second.retired = true;
  it->second.superseded->store(true);
  expected_exits.erase({id, generation});
  processes.erase(it);
  orchestration.erase(id);
  return true;
}

std::optional<std::uint8_t> ProcessRegistry::take_expected_exit(const core::Uuid& id,
                                                                std::uint64_t generation) {
  auto it = expected_exits.find({id, generation});
  if (it == expected_exits.end()) return std::nullopt;
  const std::uint8_t reason = it->second;
  expected_exits.erase(it);
  return reason;
}

ManagedProcess* ProcessRegistry::find_current(const core::Uuid& id, std::uint64_t generation) {
  auto it = processes.find(id);
  if (it == processes.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

ProcessManager::ProcessManager(std::shared_ptr<ProcessActivityObserver> observer)
    : observer_(std::move(observer)) {}

std::size_t ProcessManager::live_count_locked() const {
  std::size_t count = registry_.processes.size();
  for (const auto& id : tracked_) {
    if (!registry_.processes.contains(id)) ++count;
  }
  return count;
}

void ProcessManager::notify_change(std::unique_lock<std::mutex>& lock, std::size_t before) {
  const std::size_t after = live_count_locked();
  lock.unlock();
  if (!observer_ || after == before) return;
  if (after > before) {
    observer_->on_process_started(after);
  } else {
    observer_->on_process_stopped(after);
  }
}

bool ProcessManager::contains(const core::Uuid& id) {
  return with_registry([&](ProcessRegistry& registry) { return registry.contains(id); });
}

std::optional<ManagedProcess> ProcessManager::get(const core::Uuid& id) {
  return with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
    auto it = registry.processes.find(id);
    if (it == registry.processes.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<ManagedProcess> ProcessManager::take_process(const core::Uuid& id) {
  return with_registry([&](ProcessRegistry& registry) -> std::optional<ManagedProcess> {
    auto it = registry.processes.find(id);
    if (it != registry.processes.end()) it->second.superseded->store(true);
    std::erase_if(registry.expected_exits, [&](const auto& mark) { return mark.first.first == id; });
    registry.orchestration.erase(id);
    if (it == registry.processes.end()) return std::nullopt;
    ManagedProcess taken = std::move(it->second);
    registry.processes.erase(it);
    taken.retired = true;
    return taken;
  });
}

std::shared_ptr<orchestration::OrchestrationContext> ProcessManager::launch_context(const core::Uuid& id) {
  std::lock_guard lock(mutex_);
  auto it = registry_.orchestration.find(id);
  return it == registry_.orchestration.end() ? nullptr : it->second;
}

void ProcessManager::track(const core::Uuid& work_item_id) {
  std::unique_lock lock(mutex_);
  const std::size_t before = live_count_locked();
  if (tracked_.insert(work_item_id).second) tracked_generations_[work_item_id] = next_tracked_generation_++;
  notify_change(lock, before);
}

void ProcessManager::untrack(const core::Uuid& work_item_id) {
  std::unique_lock lock(mutex_);
  const std::size_t before = live_count_locked();
  tracked_.erase(work_item_id);
  tracked_generations_.erase(work_item_id);
  notify_change(lock, before);
}

std::unordered_set<core::Uuid> ProcessManager::live_work_item_ids() const {
  std::lock_guard lock(mutex_);
  std::unordered_set<core::Uuid> ids = tracked_;
  for (const auto& [id, process] : registry_.processes) ids.insert(id);
  return ids;
}

std::size_t ProcessManager::running_count() const {
  std::lock_guard lock(mutex_);
  return live_count_locked();
}

std::optional<std::uint64_t> ProcessManager::process_generation(const core::Uuid& work_item_id) const {
  std::lock_guard lock(mutex_);
  if (auto it = registry_.processes.find(work_item_id); it != registry_.processes.end())
    return it->second.generation;
  if (auto it = tracked_generations_.find(work_item_id); it != tracked_generations_.end()) return it->second;
  return std::nullopt;
}

}  // namespace tavrin::engine::sessions
