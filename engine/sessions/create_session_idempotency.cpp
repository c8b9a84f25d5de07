#include "engine/sessions/create_session_idempotency.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "engine/app_context.hpp"

namespace tavrin::engine::sessions {

Result<std::string, std::string> canonical_json(const nlohmann::json& value) {
  // nlohmann's object keeps its keys in a std::map ordered by
  // std::string's comparison, which is byte order; its compact writer has
  // exactly the escapes of the canonical form (control characters as
  // lowercase `\u00xx`, nothing else escaped with `ensure_ascii` off).
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return unexpected(std::string("Could not canonicalize create-session parameters"));
  }
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

Result<std::string, std::string> create_fingerprint(const nlohmann::json& envelope) {
  auto text = canonical_json(envelope);
  if (!text) return unexpected(std::move(text.error()));
  return sha256_hex(*text);
}

std::optional<core::Uuid> parse_optional_uuid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = core::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

void insert_string_entry(std::map<std::string, core::JsonValue>& map, const std::string& key,
                         std::string text) {
  map.insert_or_assign(key, core::JsonValue(nlohmann::json(std::move(text))));
}

namespace {

constexpr std::string_view kMarkerLost = "durable session lost its client-operation marker";

bool has_marker(const core::WorkItemFull& item, const core::Uuid& id) {
  return item.client_operation_id == id && item.client_operation_fingerprint.has_value();
}

// Puts the record into the work-item cache as it is, archived or not.
void cache_directly(AppContext& ctx, const core::WorkItemFull& item) {
  std::unique_lock lock(ctx.work_item_cache->mutex);
  ctx.work_item_cache->put(item);
}

}  // namespace

Result<core::WorkItemFull, std::string> finalize_create_outcome(
    AppContext& ctx, const core::Uuid& id, const std::optional<std::string>& terminal_error) {
  auto guard = ctx.work_items->lock_item(id);
  auto item = ctx.work_items->load(id);
  if (!item) return unexpected(fmt::format("could not reload session outcome: {}", item.error().display()));
  if (!has_marker(*item, id)) return unexpected(std::string(kMarkerLost));
  item->client_operation_completed = true;
  item->client_operation_terminal_error = terminal_error;
  if (!terminal_error) {
    item->archived = false;
    item->archived_at.reset();
  }
  if (auto saved = ctx.work_items->save(*item); !saved) {
    return unexpected(fmt::format("could not persist session outcome: {}", saved.error().display()));
  }
  cache_directly(ctx, *item);
  return std::move(*item);
}

Result<core::WorkItemFull, std::string> finalize_create_outcome_and_release_intent(
    AppContext& ctx, const core::Uuid& id, const std::optional<std::string>& terminal_error,
    CreateIntentSlot& slot) {
  auto finalized = finalize_create_outcome(ctx, id, terminal_error);
  slot.reset();
  return finalized;
}

Result<core::WorkItemFull, std::string> publish_create_outcome(
    AppContext& ctx, core::WorkItemFull item, const std::optional<std::string>& terminal_error,
    CreateIntentSlot& slot) {
  auto guard = ctx.work_items->lock_item(item.id);
  if (!has_marker(item, item.id)) return unexpected(std::string(kMarkerLost));
  item.client_operation_completed = true;
  item.client_operation_terminal_error = terminal_error;
  if (auto saved = ctx.work_items->save(item); !saved) {
    return unexpected(fmt::format("could not persist session outcome: {}", saved.error().display()));
  }
  // The cache never holds archived items; such an outcome is stored but not
  // published, and the caller keeps its intent.
  if (item.archived) {
    return unexpected(
        fmt::format("could not publish session outcome: set_work_item: refusing to cache "
                    "archived work item {}",
                    item.id.to_string()));
  }
  if (auto cached = ctx.set_work_item(item); !cached) {
    return unexpected(fmt::format("could not publish session outcome: {}", cached.error().display()));
  }
  slot.reset();
  return item;
}

RecentCreateOutcomes::Lookup RecentCreateOutcomes::lookup(const core::Uuid& id,
                                                          std::string_view fingerprint) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return Miss{};
  if (it->second.fingerprint != fingerprint) return Conflict{};
  CreateOutcome outcome = it->second.outcome;
  move_to_back(id);
  return outcome;
}

void RecentCreateOutcomes::record(const core::Uuid& id, std::string fingerprint, CreateOutcome outcome) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, Entry{std::move(fingerprint), std::move(outcome)});
  move_to_back(id);
  while (entries_.size() > kCapacity && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t RecentCreateOutcomes::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void RecentCreateOutcomes::move_to_back(const core::Uuid& id) {
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  order_.push_back(id);
}

core::LockGuard OperationLockRegistry::acquire(const core::Uuid& id) {
  // The registry's own mutex is held only for the lookup; the wait happens
  // on the operation's lock, which the guard keeps alive.
  auto lock = locks_.lock_for(id.to_string());
  return lock->write();
}

}  // namespace tavrin::engine::sessions
