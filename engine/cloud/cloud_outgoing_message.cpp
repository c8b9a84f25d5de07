#include "engine/cloud/cloud_outgoing_message.hpp"

#include "core/json_text.hpp"

namespace tavrin::engine::cloud {

namespace {

void append_member(std::string& out, std::string_view key, std::string_view text) {
  out.push_back(',');
  core::append_json_string(out, key);
  out.push_back(':');
  core::append_json_string(out, text);
}

void append_value(std::string& out, std::string_view key, const core::JsonValue& value) {
  out.push_back(',');
  core::append_json_string(out, key);
  out.push_back(':');
  out.append(core::dump_json(value.get()));
}

}  // namespace

std::string to_json(const CloudOutgoingMessage& message) {
  std::string out;
  out.reserve(128);
  if (const auto* update = std::get_if<WorkItemUpdateMessage>(&message)) {
    out.append(R"({"type":"work_item_update")");
    append_member(out, "workItemId", update->work_item_id);
    append_value(out, "workItem", update->work_item);
    append_member(out, "machineId", update->machine_id);
    append_member(out, "timestamp", update->timestamp);
  } else {
    const auto& feed = std::get<LiveFeedMessage>(message);
    out.append(R"({"type":"live_feed_message")");
    append_member(out, "workItemId", feed.work_item_id);
    append_value(out, "message", feed.message);
    append_member(out, "machineId", feed.machine_id);
    append_member(out, "timestamp", feed.timestamp);
  }
  out.push_back('}');
  return out;
}

}  // namespace tavrin::engine::cloud
