#pragma once

// Typed messages of the older cloud protocol, spoken by a link that
// registered with a machine id instead of the host's API key: compact JSON
// tagged by "type", camelCase keys.

#include <string>
#include <variant>

#include "core/json_value.hpp"

namespace tavrin::engine::cloud {

/// "work_item_update": the whole work item after a change.
struct WorkItemUpdateMessage {
  std::string work_item_id;
  core::JsonValue work_item;
  std::string machine_id;
  /// RFC 3339 text.
  std::string timestamp;
};

/// "live_feed_message": one session row.
struct LiveFeedMessage {
  std::string work_item_id;
  core::JsonValue message;
  std::string machine_id;
  std::string timestamp;
};

using CloudOutgoingMessage = std::variant<WorkItemUpdateMessage, LiveFeedMessage>;

/// `{"type":"work_item_update","workItemId":..,"workItem":..,"machineId":..,"timestamp":..}`
/// or the "live_feed_message" form with "message" in place of "workItem".
std::string to_json(const CloudOutgoingMessage& message);

}  // namespace tavrin::engine::cloud
