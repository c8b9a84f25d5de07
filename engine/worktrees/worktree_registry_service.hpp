#pragma once

// The live registry of every worktree's git and pull-request state. This file
// holds its records and state, the way an arbitrary path finds its entry, the
// forge marks by which forge writes and session or task events ask for an
// early refresh (urgent ones throttled), the application of published git
// statuses to the entries, and the anonymous labels of forge instances in the
// forge loop's reports. The registry's loops that serve the refresh requests
// come with the registry core.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "engine/git/worktrees/worktree_paths.hpp"
#include "engine/worktrees/status_publication.hpp"

namespace tavrin::engine::worktrees {

using RegistryClock = std::chrono::steady_clock;
using RegistryInstant = RegistryClock::time_point;

/// An entry's working-tree summary, as the status service reports it.
struct GitStatusSummary {
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t staged_count = 0;
  std::uint32_t modified_count = 0;
  std::uint32_t untracked_count = 0;
  std::uint32_t conflict_count = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::uint32_t files_changed = 0;
  std::optional<std::string> state;
  bool is_repo = false;

  static constexpr std::string_view record_name = "GitStatusSummary";
  static void fields(auto& f, auto& self) {
    f.nullable("upstream", self.upstream);
    f.field("ahead", self.ahead);
    f.field("behind", self.behind);
    f.field("staged_count", self.staged_count);
    f.field("modified_count", self.modified_count);
    f.field("untracked_count", self.untracked_count);
    f.field("conflict_count", self.conflict_count);
    f.field("additions", self.additions);
    f.field("deletions", self.deletions);
    f.field("files_changed", self.files_changed);
    f.nullable("state", self.state);
    f.field("is_repo", self.is_repo);
  }
  friend bool operator==(const GitStatusSummary&, const GitStatusSummary&) = default;
};

enum class MergeableState : std::uint8_t { Mergeable, Conflicting, Unknown };
constexpr std::array<std::pair<MergeableState, std::string_view>, 3> enum_names(MergeableState) {
  return {{{MergeableState::Mergeable, "mergeable"},
           {MergeableState::Conflicting, "conflicting"},
           {MergeableState::Unknown, "unknown"}}};
}

/// The pull request of an entry's branch.
struct PrStateLite {
  std::uint64_t number = 0;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::string state;  ///< "merged" (byte for byte) marks a merged pull request
  bool is_draft = false;
  MergeableState mergeable = MergeableState::Unknown;

  static constexpr std::string_view record_name = "PrStateLite";
  static void fields(auto& f, auto& self) {
    f.field("number", self.number);
    f.nullable("url", self.url);
    f.nullable("title", self.title);
    f.field("state", self.state);
    f.field("is_draft", self.is_draft);
    f.field("mergeable", self.mergeable);
  }
  friend bool operator==(const PrStateLite&, const PrStateLite&) = default;
};

enum class ChecksTint : std::uint8_t { None, Running, Failed };
constexpr std::array<std::pair<ChecksTint, std::string_view>, 3> enum_names(ChecksTint) {
  return {{{ChecksTint::None, "none"}, {ChecksTint::Running, "running"}, {ChecksTint::Failed, "failed"}}};
}

/// Whose checks a summary shows: the pull request's, or the branch's own.
enum class ChecksSource : std::uint8_t { Pr, Branch };
constexpr std::array<std::pair<ChecksSource, std::string_view>, 2> enum_names(ChecksSource) {
  return {{{ChecksSource::Pr, "pr"}, {ChecksSource::Branch, "branch"}}};
}

/// The checks of an entry's pull request or branch.
struct ChecksRollupLite {
  std::optional<std::string> rollup;
  std::uint32_t total = 0;
  std::uint32_t failed = 0;
  std::uint32_t pending = 0;
  ChecksTint tint = ChecksTint::None;
  ChecksSource source = ChecksSource::Pr;
  std::optional<std::string> head_sha;

  /// Checks of the branch itself outlive a merged pull request that is dropped.
  bool kept_without_pr() const { return source == ChecksSource::Branch; }

  static constexpr std::string_view record_name = "ChecksRollupLite";
  static void fields(auto& f, auto& self) {
    f.nullable("rollup", self.rollup);
    f.field("total", self.total);
    f.field("failed", self.failed);
    f.field("pending", self.pending);
    f.field("tint", self.tint);
    f.field("source", self.source);
    f.nullable("head_sha", self.head_sha);
  }
  friend bool operator==(const ChecksRollupLite&, const ChecksRollupLite&) = default;
};

/// One tracked worktree.
struct RegistryEntry {
  std::string path;  ///< equals the entry's key
  std::optional<std::string> project_id;
  std::string repo_path;
  bool is_main = false;
  bool is_detached = false;
  std::optional<std::string> branch;
  std::optional<std::string> head_sha;
  std::optional<std::string> base_ref;
  std::optional<GitStatusSummary> git;
  std::optional<PrStateLite> pr;
  std::optional<ChecksRollupLite> checks;

  static constexpr std::string_view record_name = "WorktreeRegistryEntry";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.nullable("project_id", self.project_id);
    f.field("repo_path", self.repo_path);
    f.field("is_main", self.is_main);
    f.field("is_detached", self.is_detached);
    f.nullable("branch", self.branch);
    f.nullable("head_sha", self.head_sha);
    f.nullable("base_ref", self.base_ref);
    f.nullable("git", self.git);
    f.nullable("pr", self.pr);
    f.nullable("checks", self.checks);
  }
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

/// A stored entry that changed, with the registry revision it made.
struct RegistryChange {
  std::uint64_t revision = 0;
  RegistryEntry entry;
};

/// A forge refresh armed to look again shortly after the upstream moved.
struct ForgeCatchUp {
  std::uint8_t state = 3;
  RegistryInstant armed;
  RegistryInstant due;
  std::uint64_t sequence = 0;
  friend bool operator==(const ForgeCatchUp&, const ForgeCatchUp&) = default;
};

/// The head commit last learned for an entry's pull request.
struct PrHead {
  std::optional<std::string> head_sha;
  std::uint64_t number = 0;
};

/// Tables keyed by a worktree path, compared component by component.
template <class V>
using PathTable = std::map<std::string, V, git::worktrees::PathComponentsLess>;

/// Everything the registry knows; read and written only under its lock.
struct RegistryState {
  PathTable<RegistryEntry> entries;
  std::map<std::string, std::string> aliases;         ///< other written forms of entry paths (the core's)
  std::map<std::string, std::string> resolved_paths;  ///< every path matched so far, with its entry path
  PathTable<std::string> moved_paths;                 ///< old worktree path to new one (the core's)
  std::map<std::string, RegistryInstant>
      untracked_urgent;                           ///< last urgent mark let through per unmatched path
  PathTable<RegistryInstant> forge_marks;         ///< last non-urgent forge mark per entry path
  PathTable<RegistryInstant> urgent_forge_marks;  ///< last urgent forge mark per entry path
  PathTable<std::uint8_t> refresh_requests;       ///< smallest level asked for since last served
  std::set<std::string, git::worktrees::PathComponentsLess> pending;
  PathTable<std::optional<std::string>> upstream_shas;
  PathTable<ForgeCatchUp> forge_catch_ups;
  PathTable<RegistryInstant> catch_up_starts;
  std::uint64_t catch_up_sequence = 0;
  PathTable<PrHead> pr_heads;  ///< written by the core
  std::uint64_t revision = 0;
};

/// Set by the registry to detach a status subscription; its consumer then ends.
struct SubscriptionToken {
  std::atomic<bool> active{true};
};

/// An empty message that wakes the registry's loops.
struct RegistryWake {};

class WorktreeRegistry : public std::enable_shared_from_this<WorktreeRegistry> {
 public:
  /// A worktree's pending pull-request and checks refresh.
  struct ForgeRefresh {
    bool dirty = false;   ///< a refresh request is waiting
    bool urgent = false;  ///< an urgent forge mark reached it
    friend bool operator==(const ForgeRefresh&, const ForgeRefresh&) = default;
  };

  struct Options {
    /// Monotonic instants for marks, throttles and catch-ups.
    std::function<RegistryInstant()> clock = [] { return RegistryClock::now(); };
    /// A path's canonical form; the engine installs `canonicalize_or_normalize`.
    std::function<std::filesystem::path(const std::filesystem::path&)> resolve_path;
    /// Wakes the registry's loops; a full or closed channel drops the wake-up.
    core::Sender<RegistryWake> wake;
    /// Runs the file-system part of a mark in the background; unset (or a
    /// registry not held by a shared pointer): on the calling thread. A
    /// refused task also runs on the calling thread.
    std::function<bool(core::Task)> spawn_blocking;
    /// Capacity of the change broadcast.
    std::size_t change_capacity = 256;
  };

  /// Forge marks within this of the last one are dropped (urgent ones only).
  static constexpr std::chrono::seconds kUrgentMarkThrottle{60};
  /// The untracked-urgent table is pruned once it holds more rows than this.
  static constexpr std::size_t kUntrackedUrgentLimit = 64;
  /// A catch-up is due this long after it was armed.
  static constexpr std::chrono::milliseconds kCatchUpDelay{2500};
  /// Refresh levels of forge marks.
  static constexpr std::uint8_t kForgeMarkLevel = 0;
  static constexpr std::uint8_t kUrgentForgeMarkLevel = 4;
  /// Refresh level asked for by a status that moved a worktree's branch, head or upstream.
  static constexpr std::uint8_t kStatusChangeLevel = 2;

  WorktreeRegistry();
  explicit WorktreeRegistry(Options options);
  WorktreeRegistry(const WorktreeRegistry&) = delete;
  WorktreeRegistry& operator=(const WorktreeRegistry&) = delete;

  /// Starts tracking the worktree at `path` with an otherwise empty entry;
  /// tracking it again changes nothing.
  void track_worktree(std::string path);

  /// Asks for an early pull-request and checks refresh of the entry `path`
  /// belongs to (matched from the tables, else through the file system, which
  /// may happen in the background). Urgent marks reach an entry at most once
  /// a minute, and an unmatched path at most once a minute reaches the file
  /// system. Never fails; an unmatched path is logged at debug level.
  void mark_forge_dirty(std::string_view path, bool urgent);

  /// The head commit of the entry `path` belongs to; none when it matches no
  /// entry or the head is not known yet.
  std::optional<std::string> head_sha_for_path(std::string_view path);

  /// The refresh state of a tracked worktree; nullopt when untracked.
  std::optional<ForgeRefresh> forge_refresh(std::string_view path);

  /// Records a refresh request of `level` for the entry path `path` leads to
  /// (moves followed); a waiting request's level only ever goes down. The
  /// caller holds the registry lock (hence the state).
  static void mark_dirty(RegistryState& state, std::string_view path, std::uint8_t level);

  /// The entry key `path` matches from the tables alone; caches the match.
  std::optional<std::string> match_registry_path(std::string_view path);
  /// As `match_registry_path`, then through the path resolver. Blocking.
  std::optional<std::string> match_registry_path_on_disk(std::string_view path);

  /// What applying one published status did.
  struct StatusOutcome {
    bool known = false;           ///< the key named a tracked entry
    bool branch_changed = false;  ///< the entry's branch moved (work items follow it)
    std::optional<std::string> branch;
  };
  /// Applies the `GitStatus` JSON `status` of the entry at `key`: summary,
  /// branch, head, upstream tracking and catch-ups, pull-request invalidation,
  /// forge mark and refresh request, change broadcast, wake-up.
  StatusOutcome apply_status(std::string_view key, const nlohmann::json& status);

  /// Runs `fn` with the state under the registry lock.
  template <class F>
  auto with_state(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

  /// A receiver of every stored change from now on.
  core::BroadcastReceiver<RegistryChange> subscribe_changes() const { return changes_.subscribe(); }

 private:
  void apply_forge_mark(std::string_view path, const std::string& key, bool urgent);
  void mark_forge_dirty_on_disk(const std::string& path, bool urgent);
  void wake();

  Options options_;
  std::mutex mutex_;
  RegistryState state_;
  core::BroadcastSender<RegistryChange> changes_;
};

/// Walks `path`: a root starts with "/", "." is skipped, ".." drops the last
/// component collected (nothing at the root).
std::string lexically_normalize(std::string_view path);

/// The entry key of `candidate` (moved paths followed), else the entry the
/// alias table gives for `given_path`; none otherwise. Under the lock.
std::optional<std::string> resolve_entry_key(const RegistryState& state, std::string candidate,
                                             std::string_view given_path);

/// A head commit as the registry keeps it: trimmed; none when empty, all
/// zeros, or "initial" (any case) once parentheses at both ends are removed.
std::optional<std::string> normalize_head_sha(const std::optional<std::string>& head);

/// Stores `entry` under `path`; when it differs from the stored one the
/// revision goes up by one and the change comes back. Keeps the path's
/// pull-request head row in line with the entry's pull request. Under the lock.
std::optional<RegistryChange> store_registry_entry(RegistryState& state, const std::string& path,
                                                   RegistryEntry entry);

/// False only when a merged pull request's cached head is unknown or is not
/// `new_head` (trimmed, ASCII case ignored): it no longer belongs to the worktree.
bool merged_pr_matches_head(std::string_view pr_state, const std::optional<std::string>& cached_head,
                            const std::optional<std::string>& new_head);

/// The summary of a `GitStatus` JSON value; malformed parts read as defaults.
GitStatusSummary summary_from_status(const nlohmann::json& status);

/// What a status consumer holds: weak handles only, so it keeps nothing alive.
struct StatusConsumerLinks {
  std::weak_ptr<WorktreeRegistry> registry;
  /// The engine context; the consumer ends once it is gone.
  std::weak_ptr<const void> context;
  /// The engine context's `save_and_publish_work_item`: the work items of a
  /// worktree whose branch moved take the new branch. Waited for.
  std::function<void(const std::string& worktree_path, const std::optional<std::string>& branch)>
      save_and_publish_work_item;
  std::weak_ptr<SubscriptionToken> token;
};

/// Applies every publication of `generation` from `publications` to the
/// registry, one after another, until the channel closes, a handle is gone or
/// the token is detached. Blocking; one per attached subscription.
void run_status_consumer(core::Receiver<StatusPublication> publications, std::uint64_t generation,
                         StatusConsumerLinks links);

/// The label of a forge host in logs and metrics: the two built-in public
/// hosts as they are, "unknown" for none, else "self-hosted-" and the
/// host's 64-bit FNV-1a hash in 16 hexadecimal digits.
std::string forge_instance_label(std::string_view host);

/// One row of a forge loop's per-instance counter table.
struct InstanceCount {
  std::optional<std::string> host;
  std::uint64_t count = 0;
};

/// Totals by (category position, instance label), ordered that way.
struct LabelTotals {
  std::map<std::pair<std::uint8_t, std::string>, std::uint64_t> totals;
  std::size_t key_count = 0;
};

/// Sums the forge loop's four per-category counter tables by instance label.
/// The caller holds the lock that guards the tables.
LabelTotals sum_counts_by_instance_label(const std::array<std::vector<InstanceCount>, 4>& tables);

}  // namespace tavrin::engine::worktrees
