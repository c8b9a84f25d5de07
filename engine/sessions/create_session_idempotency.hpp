#pragma once

// What every idempotent create of the engine shares. A create request may
// carry a client operation id, chosen by the requester so that a retried
// request never makes a second session: the same id with the same parameters
// yields the first outcome, the same id with other parameters is refused.
//
// - Parameters are compared as the SHA-256 fingerprint of their canonical
//   JSON text.
// - The created work item carries the client-operation marker: its
//   operation id and fingerprint, `client_operation_completed` false while
//   the create is in flight and true once an outcome is recorded, and the
//   terminal error of a create that failed but whose item was kept.
// - Outcomes are recorded durably by finalising (reload, mark, save, cache)
//   or by publishing the caller's in-memory copy.
// - In memory: one lock per operation id, and the outcomes of recent failed
//   creates whose items are gone.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/async_lock.hpp"
#include "core/json_value.hpp"
#include "core/keyed_lock_registry.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

inline constexpr std::string_view kCreateIdempotencyTarget =
    "tavrin_engine::services::create_session_idempotency";

/// The error of a delegated create: a snake_case code and a message.
struct DelegatedCreateError {
  std::string code;
  std::string message;
  friend bool operator==(const DelegatedCreateError&, const DelegatedCreateError&) = default;
};

/// The outcome of one create: the created work item's id, or its error.
using CreateOutcome = Result<core::Uuid, DelegatedCreateError>;

/// The compact text of `value`: no white space, every object's keys in
/// ascending byte order, strings with the standard escapes, control
/// characters below 0x20 as `\u00xx`, everything else as its UTF-8 bytes.
/// Fails ("Could not canonicalize create-session parameters") only when the
/// value cannot be written, such as a string that is not UTF-8.
Result<std::string, std::string> canonical_json(const nlohmann::json& value);

/// 64 lowercase hexadecimal digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

/// The fingerprint of a create envelope: `sha256_hex` of its canonical text.
Result<std::string, std::string> create_fingerprint(const nlohmann::json& envelope);

/// The UUID of `text`; none when absent or not a UUID.
std::optional<core::Uuid> parse_optional_uuid(const std::optional<std::string>& text);

/// Puts `key` with the string `text` into `map`, replacing an earlier value.
void insert_string_entry(std::map<std::string, core::JsonValue>& map, const std::string& key,
                         std::string text);

/// The slot of a create's worktree create intent, empty when it holds none.
using CreateIntentSlot = std::optional<engine::worktrees::WorktreeCreateIntent>;

/// Records the outcome of the create of `id` on its stored item: under the
/// item's lock, reloads it, requires its marker, sets it completed with
/// `terminal_error` (a success also unarchives it), saves it and puts it into
/// the work-item cache (archived or not). Errors: "could not reload session
/// outcome: {}", "durable session lost its client-operation marker", "could
/// not persist session outcome: {}".
Result<core::WorkItemFull, std::string> finalize_create_outcome(
    AppContext& ctx, const core::Uuid& id, const std::optional<std::string>& terminal_error);

/// `finalize_create_outcome`, then the intent in `slot` (if any) is released
/// whatever the result.
Result<core::WorkItemFull, std::string> finalize_create_outcome_and_release_intent(
    AppContext& ctx, const core::Uuid& id, const std::optional<std::string>& terminal_error,
    CreateIntentSlot& slot);

/// Records an outcome from the caller's copy, without a reload: under the
/// item's lock, requires the marker, sets it completed with `terminal_error`
/// (archive fields untouched), saves it and caches it; only then releases
/// the intent in `slot`, which keeps it on any failure. Errors: "durable
/// session lost its client-operation marker", "could not persist session
/// outcome: {}", "could not publish session outcome: {}" (an archived item
/// is not cached).
Result<core::WorkItemFull, std::string> publish_create_outcome(
    AppContext& ctx, core::WorkItemFull item, const std::optional<std::string>& terminal_error,
    CreateIntentSlot& slot);

/// The outcomes of recent creates, at most `kCapacity`, the least recently
/// recorded or looked up evicted first. Thread-safe.
class RecentCreateOutcomes {
 public:
  static constexpr std::size_t kCapacity = 256;

  struct Miss {
    friend bool operator==(const Miss&, const Miss&) = default;
  };
  /// The id is known with another fingerprint.
  struct Conflict {
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  using Lookup = std::variant<Miss, Conflict, CreateOutcome>;

  /// A copy of the stored outcome (the id then counts as used most
  /// recently), a conflict, or a miss.
  Lookup lookup(const core::Uuid& id, std::string_view fingerprint);
  /// Stores the outcome of `id`, replacing an earlier one, as the most recent.
  void record(const core::Uuid& id, std::string fingerprint, CreateOutcome outcome);
  std::size_t size() const;

 private:
  struct Entry {
    std::string fingerprint;
    CreateOutcome outcome;
  };
  void move_to_back(const core::Uuid& id);

  mutable std::mutex mutex_;
  std::map<core::Uuid, Entry> entries_;
  std::deque<core::Uuid> order_;
};

/// One lock per client operation id, so two creates with the same id never
/// run at the same time while creates with different ids never wait for each
/// other. Locks nobody holds any more are forgotten on every acquisition.
class OperationLockRegistry {
 public:
  /// Blocks until the lock of `id` is ours; dropping the guard unlocks it.
  core::LockGuard acquire(const core::Uuid& id);
  /// How many ids are remembered, dead ones not yet forgotten included.
  std::size_t size() const { return locks_.size(); }

 private:
  core::KeyedLockRegistry locks_;
};

}  // namespace tavrin::engine::sessions
