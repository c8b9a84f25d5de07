#pragma once

// The second road by which engine events leave the engine: after the
// dispatcher handed an event to the host's sink, the sink runs
// `dispatch_to_cloud` for every event its cloud accept rule passes.
//
// In relay mode (the link authenticated with the host's API key) session and
// work-item events go out as sealed `EventEnvelope` frames, an archived work
// item as a raw "session_removed" frame, and a work-item update is followed
// by a raw "status_change" notice. A link of the older protocol only carries
// work-item updates and session rows, as typed messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "core/async_lock.hpp"
#include "core/result.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/pushable_work_items.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/session_stream_mode.hpp"
#include "engine/engine_event.hpp"
#include "engine/work_items/work_item_cache.hpp"

namespace tavrin::engine::cloud {

class CloudDispatchError {
 public:
  enum class Kind { EmitFailed, Unavailable, SerializationFailed };

  static CloudDispatchError emit_failed(std::string text) { return {Kind::EmitFailed, std::move(text)}; }
  static CloudDispatchError unavailable() { return {Kind::Unavailable, {}}; }
  static CloudDispatchError serialization_failed(std::string text) {
    return {Kind::SerializationFailed, std::move(text)};
  }

  Kind kind() const { return kind_; }
  /// The sender's or writer's own text; empty for `Unavailable`.
  const std::string& payload() const { return payload_; }
  /// "Failed to emit event: {}", "Cloud connection unavailable" or
  /// "Serialization failed: {}".
  std::string display() const;
  /// "emit_failed", "unavailable" or "serialization_failed".
  std::string_view code() const;

  friend bool operator==(const CloudDispatchError&, const CloudDispatchError&) = default;

 private:
  CloudDispatchError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

/// The host's cloud link as the cloud dispatch sees it.
struct CloudLinkState {
  /// Held shared for a whole dispatch, so a writer of the state waits for
  /// dispatches in flight.
  std::shared_ptr<core::AsyncRwLock> lock = std::make_shared<core::AsyncRwLock>();
  /// Set when the link authenticated with the host's API key; clear for a
  /// link of the older protocol (registered with a machine id).
  bool relay_mode = false;
  /// Where frames are queued; none while there is no link.
  std::shared_ptr<SharedRelayConnection> connection;
};

/// The raw notice that follows a work-item update in relay mode; the cloud
/// uses it for notifications, and "push":"hold" asks it to hold them while a
/// live parent session on this host takes care of the child.
struct StatusChangeNotice {
  std::string session_id;
  std::string status;
  std::optional<std::string> push;
  std::optional<std::string> push_session_id;

  /// `{"type":"status_change","session_id":..,"status":..}` with "push" and
  /// "push_session_id" only when present.
  std::string to_json() const;
};

struct CloudDispatchInputs {
  EngineEvent event;
  /// The generation the dispatcher handed the sink; copied into every envelope.
  std::optional<std::uint64_t> context_generation;
  /// The project's name for the session metadata of work-item updates.
  std::optional<std::string> project_name;
  /// Required.
  std::shared_ptr<CloudLinkState> link_state;
  /// Required in relay mode.
  std::shared_ptr<EncryptionManager> encryption_manager;
  /// Required in relay mode.
  std::shared_ptr<StreamModeTable> stream_modes;
  /// When present, events tied to a work item outside the set are not sent.
  std::shared_ptr<PushableWorkItems> pushable_work_items;
  /// Filters session events of unknown sessions and finds live parents.
  engine::work_items::SharedWorkItemCache work_item_cache;
};

/// Sends one accepted event to the cloud, or decides it does not concern the
/// cloud and sends nothing. Fails with `EmitFailed` when a send fails,
/// `Unavailable` in relay mode without encryption manager or stream modes
/// (except for archived work items), and `SerializationFailed` when sealing
/// fails (a locked encryption manager drops the event). The status-change
/// notice never fails it.
Result<void, CloudDispatchError> dispatch_to_cloud(CloudDispatchInputs inputs);

/// A row value as the relay receives it: a copy with the relay presentation
/// profile applied, tool inputs classified by the adapter family in the row's
/// metadata (an unknown family when there is none).
nlohmann::json row_relay_form(const nlohmann::json& row);

/// The relay event type of a session row: "question", "permission",
/// "prompt_pending" and "prompt_resolved" rows keep their own (the first two
/// with "_updated" for message_updated); every other row is "message" or
/// "message_updated".
std::string_view row_event_type(const nlohmann::json& row, bool updated);

}  // namespace tavrin::engine::cloud
