#include "engine/worktrees/worktree_registry_service.hpp"

#include <algorithm>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/canonical_path.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/forge/forge_instance_store.hpp"

namespace tavrin::engine::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::worktree_registry_service";

// How long ago `then` was; none when it lies ahead of `now`.
std::optional<RegistryClock::duration> age(RegistryInstant now, RegistryInstant then) {
  if (then > now) return std::nullopt;
  return now - then;
}

// True while a mark at `then` still throttles one at `now` (an instant ahead
// of now throttles too: its age cannot be known).
bool throttles(RegistryInstant now, RegistryInstant then) {
  auto elapsed = age(now, then);
  return !elapsed || *elapsed < WorktreeRegistry::kUrgentMarkThrottle;
}

// Step one of the key resolution: follow moved paths while the candidate is no
// entry, at most one step more than there are moves (a cycle ends).
std::string follow_moves(const RegistryState& state, std::string candidate) {
  for (std::size_t step = 0; step <= state.moved_paths.size(); ++step) {
    if (state.entries.contains(candidate)) break;
    auto moved = state.moved_paths.find(candidate);
    if (moved == state.moved_paths.end() || git::worktrees::same_path(moved->second, candidate)) break;
    candidate = moved->second;
  }
  return candidate;
}

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A non-negative integer; none for anything else.
std::optional<std::uint64_t> count_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::uint32_t counter_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  auto value = count_of(*it);
  return value ? static_cast<std::uint32_t>(std::min(*value, kU32Max)) : 0;
}

}  // namespace

// ---- records and pure helpers ----

std::string lexically_normalize(std::string_view path) {
  std::vector<std::string> components;
  const bool absolute = path.starts_with('/');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    start = end + 1;
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += '/';
    text += components[i];
  }
  return text;
}

std::optional<std::string> resolve_entry_key(const RegistryState& state, std::string candidate,
                                             std::string_view given_path) {
  candidate = follow_moves(state, std::move(candidate));
  if (auto entry = state.entries.find(candidate); entry != state.entries.end()) return entry->first;
  if (auto alias = state.aliases.find(std::string(given_path)); alias != state.aliases.end()) {
    if (auto entry = state.entries.find(alias->second); entry != state.entries.end()) return entry->first;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_head_sha(const std::optional<std::string>& head) {
  if (!head) return std::nullopt;
  std::string_view trimmed = core::trim(*head);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  std::string_view bare = trimmed;
  while (!bare.empty() && (bare.front() == '(' || bare.front() == ')')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '(' || bare.back() == ')')) bare.remove_suffix(1);
  if (core::equals_ascii_ci(bare, "initial")) return std::nullopt;
  return std::string(trimmed);
}

std::optional<RegistryChange> store_registry_entry(RegistryState& state, const std::string& path,
                                                   RegistryEntry entry) {
  // A pull-request head belongs to one pull request of the path.
  if (auto head = state.pr_heads.find(path); head != state.pr_heads.end()) {
    if (!entry.pr || entry.pr->number != head->second.number) state.pr_heads.erase(head);
  }
  auto stored = state.entries.find(path);
  if (stored != state.entries.end() && stored->second == entry) return std::nullopt;
  if (stored == state.entries.end()) {
    stored = state.entries.emplace(path, entry).first;
  } else {
    stored->second = entry;
  }
  ++state.revision;
  return RegistryChange{state.revision, std::move(entry)};
}

bool merged_pr_matches_head(std::string_view pr_state, const std::optional<std::string>& cached_head,
                            const std::optional<std::string>& new_head) {
  if (pr_state != "merged" || !new_head) return true;
  if (!cached_head) return false;
  std::string_view cached = core::trim(*cached_head);
  std::string_view fresh = core::trim(*new_head);
  return !cached.empty() && !fresh.empty() && core::equals_ascii_ci(cached, fresh);
}

GitStatusSummary summary_from_status(const nlohmann::json& status) {
  GitStatusSummary summary;
  if (!status.is_object()) return summary;
  summary.upstream = string_at(status, "upstream");
  summary.ahead = counter_at(status, "ahead");
  summary.behind = counter_at(status, "behind");
  summary.staged_count = counter_at(status, "staged_count");
  summary.modified_count = counter_at(status, "modified_count");
  summary.untracked_count = counter_at(status, "untracked_count");
  summary.conflict_count = counter_at(status, "conflict_count");
  summary.state = string_at(status, "state");
  auto is_repo = status.find("is_repo");
  summary.is_repo = is_repo != status.end() && is_repo->is_boolean() && is_repo->get<bool>();

  auto files = status.find("files");
  if (files == status.end() || !files->is_array()) return summary;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  auto add = [](std::uint64_t& sum, const nlohmann::json& file, const char* key) {
    auto it = file.find(key);
    if (it == file.end()) return;
    if (auto value = count_of(*it)) sum = std::min(sum + std::min(*value, kU32Max), kU32Max);
  };
  for (const auto& file : *files) {
    if (!file.is_object()) continue;
    add(additions, file, "additions");
    add(deletions, file, "deletions");
  }
  summary.additions = static_cast<std::uint32_t>(additions);
  summary.deletions = static_cast<std::uint32_t>(deletions);
  summary.files_changed = static_cast<std::uint32_t>(std::min<std::uint64_t>(files->size(), kU32Max));
  return summary;
}

// ---- the registry ----

WorktreeRegistry::WorktreeRegistry() : WorktreeRegistry(Options{}) {}

WorktreeRegistry::WorktreeRegistry(Options options) : options_(std::move(options)) {
  if (!options_.resolve_path)
    options_.resolve_path = [](const fs::path& path) { return core::canonicalize_or_normalize(path); };
  changes_ = core::broadcast<RegistryChange>(options_.change_capacity).first;
}

void WorktreeRegistry::track_worktree(std::string path) {
  std::lock_guard lock(mutex_);
  RegistryEntry entry;
  entry.path = path;
  state_.entries.try_emplace(std::move(path), std::move(entry));
}

std::optional<std::string> WorktreeRegistry::match_registry_path(std::string_view path) {
  std::lock_guard lock(mutex_);
  const std::string given(path);
  std::string candidate;
  if (auto alias = state_.aliases.find(given); alias != state_.aliases.end()) {
    candidate = alias->second;
  } else if (auto cached = state_.resolved_paths.find(given); cached != state_.resolved_paths.end()) {
    candidate = cached->second;
  } else {
    candidate = lexically_normalize(path);
  }
  auto key = resolve_entry_key(state_, std::move(candidate), path);
  if (key) state_.resolved_paths.insert_or_assign(given, *key);
  return key;
}

std::optional<std::string> WorktreeRegistry::match_registry_path_on_disk(std::string_view path) {
  if (auto key = match_registry_path(path)) return key;
  const std::string canonical = options_.resolve_path(fs::path(path)).native();
  std::string candidate = core::is_valid_utf8(canonical) ? lexically_normalize(canonical) : canonical;
  std::lock_guard lock(mutex_);
  auto key = resolve_entry_key(state_, std::move(candidate), path);
  if (key) state_.resolved_paths.insert_or_assign(std::string(path), *key);
  return key;
}

void WorktreeRegistry::mark_forge_dirty(std::string_view path, bool urgent) {
  if (auto key = match_registry_path(path)) {
    apply_forge_mark(path, *key, urgent);
    return;
  }
  if (urgent) {
    const RegistryInstant now = options_.clock();
    std::lock_guard lock(mutex_);
    auto& table = state_.untracked_urgent;
    bool dropped = false;
    if (auto last = table.find(std::string(path)); last != table.end() && throttles(now, last->second)) {
      dropped = true;
    } else {
      table.insert_or_assign(std::string(path), now);
    }
    if (table.size() > kUntrackedUrgentLimit) {
      std::erase_if(table, [&](const auto& row) {
        auto elapsed = age(now, row.second);
        return elapsed && *elapsed >= kUrgentMarkThrottle;
      });
    }
    if (dropped) return;
  }
  // Resolving the path touches the file system: keep it off the caller's way.
  std::string owned(path);
  if (auto self = weak_from_this().lock(); self && options_.spawn_blocking) {
    auto task = [weak = weak_from_this(), owned, urgent] {
      if (auto registry = weak.lock()) registry->mark_forge_dirty_on_disk(owned, urgent);
    };
    if (options_.spawn_blocking(std::move(task))) return;
  }
  mark_forge_dirty_on_disk(owned, urgent);
}

void WorktreeRegistry::mark_forge_dirty_on_disk(const std::string& path, bool urgent) {
  if (auto key = match_registry_path_on_disk(path)) {
    apply_forge_mark(path, *key, urgent);
    return;
  }
  log::debug(kTarget, "worktree_registry: forge mutation for untracked path {} ignored", path);
}

void WorktreeRegistry::apply_forge_mark(std::string_view path, const std::string& key, bool urgent) {
  const RegistryInstant now = options_.clock();
  {
    std::lock_guard lock(mutex_);
    auto current = resolve_entry_key(state_, key, path);
    if (!current) {
      log::debug(kTarget, "worktree_registry: forge mark for untracked path {} ignored", path);
      return;
    }
    std::uint8_t level = kForgeMarkLevel;
    if (urgent) {
      auto last = state_.urgent_forge_marks.find(*current);
      if (last != state_.urgent_forge_marks.end() && throttles(now, last->second)) return;
      state_.urgent_forge_marks.insert_or_assign(*current, now);
      level = kUrgentForgeMarkLevel;
    } else {
      state_.forge_marks.insert_or_assign(*current, now);
    }
    mark_dirty(state_, *current, level);
  }
  wake();
}

void WorktreeRegistry::mark_dirty(RegistryState& state, std::string_view path, std::uint8_t level) {
  const std::string entry_path = follow_moves(state, std::string(path));
  auto [request, inserted] = state.refresh_requests.try_emplace(entry_path, level);
  if (!inserted) request->second = std::min(request->second, level);
  state.pending.insert(entry_path);
}

std::optional<std::string> WorktreeRegistry::head_sha_for_path(std::string_view path) {
  auto key = match_registry_path(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto entry = state_.entries.find(*key);
  if (entry == state_.entries.end()) return std::nullopt;
  return entry->second.head_sha;
}

std::optional<WorktreeRegistry::ForgeRefresh> WorktreeRegistry::forge_refresh(std::string_view path) {
  auto key = match_registry_path(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  return ForgeRefresh{state_.pending.contains(*key), state_.urgent_forge_marks.contains(*key)};
}

void WorktreeRegistry::wake() {
  (void)options_.wake.try_send(RegistryWake{});
}

WorktreeRegistry::StatusOutcome WorktreeRegistry::apply_status(std::string_view key,
                                                               const nlohmann::json& status) {
  const GitStatusSummary summary = summary_from_status(status);
  const RegistryInstant catch_up_now = options_.clock();
  const RegistryInstant mark_now = options_.clock();
  StatusOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    auto stored = state_.entries.find(std::string(key));
    if (stored == state_.entries.end()) {
      log::debug(kTarget, "worktree_registry: status for unknown key {} ignored", key);
      return outcome;
    }
    outcome.known = true;
    const std::string path = stored->first;
    RegistryEntry entry = stored->second;
    entry.git = summary;

    bool head_changed = false;
    bool armed = false;
    if (summary.is_repo) {
      std::optional<std::string> branch = status.is_object() ? string_at(status, "branch") : std::nullopt;
      outcome.branch_changed = entry.branch != branch;
      entry.is_detached = !branch;
      entry.branch = std::move(branch);
      std::optional<std::string> head = normalize_head_sha(string_at(status, "head_sha"));
      head_changed = entry.head_sha != head;
      entry.head_sha = std::move(head);
      const std::optional<std::string> upstream_sha = normalize_head_sha(string_at(status, "upstream_sha"));

      // An upstream named without its commit tells nothing about where it went.
      if (!outcome.branch_changed && (upstream_sha || !summary.upstream)) {
        auto row = state_.upstream_shas.find(path);
        if (row != state_.upstream_shas.end()) {
          armed = upstream_sha && row->second != upstream_sha;
          row->second = upstream_sha;
        } else {
          state_.upstream_shas.emplace(path, upstream_sha);
        }
      }
      if (outcome.branch_changed) {
        entry.pr.reset();
        entry.checks.reset();
        state_.upstream_shas.erase(path);
        state_.forge_catch_ups.erase(path);
        state_.catch_up_starts.erase(path);
      } else if (head_changed && entry.pr) {
        auto pr_head = state_.pr_heads.find(path);
        const std::optional<std::string> cached =
            pr_head == state_.pr_heads.end() ? std::nullopt : pr_head->second.head_sha;
        if (!merged_pr_matches_head(entry.pr->state, cached, entry.head_sha)) {
          entry.pr.reset();
          if (entry.checks && !entry.checks->kept_without_pr()) entry.checks.reset();
        }
      }
    }

    if (armed) {
      if (state_.catch_up_sequence == std::numeric_limits<std::uint64_t>::max()) {
        log::error(kTarget, "forge catch-up arm sequence exhausted");
        armed = false;
      } else {
        const std::uint64_t sequence = ++state_.catch_up_sequence;
        state_.catch_up_starts.insert_or_assign(path, catch_up_now);
        state_.forge_catch_ups.insert_or_assign(
            path, ForgeCatchUp{3, catch_up_now, catch_up_now + kCatchUpDelay, sequence});
      }
    }
    if (armed || head_changed || outcome.branch_changed) {
      state_.forge_marks.insert_or_assign(path, mark_now);
      mark_dirty(state_, path, kStatusChangeLevel);
    }
    outcome.branch = entry.branch;
    if (auto change = store_registry_entry(state_, path, std::move(entry)))
      (void)changes_.send(std::move(*change));
  }
  wake();
  return outcome;
}

void run_status_consumer(core::Receiver<StatusPublication> publications, std::uint64_t generation,
                         StatusConsumerLinks links) {
  while (auto publication = publications.recv()) {
    if (publication->generation != generation) continue;
    auto token = links.token.lock();
    auto registry = links.registry.lock();
    auto context = links.context.lock();
    if (!token || !registry || !context || !token->active.load()) return;
    auto outcome = registry->apply_status(publication->key, *publication->status);
    if (outcome.branch_changed && links.save_and_publish_work_item)
      links.save_and_publish_work_item(publication->key, outcome.branch);
  }
}

// ---- forge instance labels ----

std::string forge_instance_label(std::string_view host) {
  if (host.empty()) return "unknown";
  for (std::string_view builtin : forge::kBuiltinInstanceHosts) {
    if (host == builtin) return std::string(host);
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : host) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("self-hosted-{:016x}", hash);
}

LabelTotals sum_counts_by_instance_label(const std::array<std::vector<InstanceCount>, 4>& tables) {
  LabelTotals totals;
  for (std::uint8_t position = 0; position < tables.size(); ++position) {
    for (const InstanceCount& row : tables[position]) {
      std::string label = row.host ? forge_instance_label(*row.host) : std::string("unknown");
      totals.totals[{position, std::move(label)}] += row.count;
    }
  }
  totals.key_count = totals.totals.size();
  return totals;
}

}  // namespace tavrin::engine::worktrees
