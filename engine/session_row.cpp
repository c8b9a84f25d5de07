#include "engine/session_row.hpp"

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {

std::string_view row_type_name(RowType type) {
  return enum_names(type)[static_cast<std::size_t>(type)].second;
}

core::Node write_value(const ContextItem& item) {
  core::Node object = core::Node::object();
  core::detail::FieldWriter writer(object);
  ContextItem::named_fields(writer, item);
  for (const auto& [key, value] : item.extra) object.push_member(key, core::to_node(value));
  return object;
}

core::Node write_content(const RowContent& content) {
  return std::visit([](const auto& kind) { return core::to_node(kind); }, content);
}

nlohmann::json QuestionPayload::to_value() const {
  return core::node_to_json(core::to_node(*this));
}

nlohmann::json QuestionPayload::serialize_options(const std::vector<QuestionOption>& options) {
  return core::node_to_json(core::to_node(options));
}

nlohmann::json PermissionPayload::serialize() const {
  return core::node_to_json(core::to_node(*this));
}

SessionRow SessionRow::make(RowType type, RowContent content) {
  SessionRow row;
  row.id = core::Uuid::new_v4().to_string();
  row.timestamp = core::format_rfc3339(core::now());
  row.type = type;
  row.content = std::move(content);
  return row;
}

// Converting to JSON keeps the last of repeated keys, which is how an extra
// entry of a context item replaces the named field of the same key.
nlohmann::json SessionRow::to_value() const {
  return core::node_to_json(write_value(*this));
}

core::Node write_value(const SessionRow& row) {
  core::Node object = core::Node::object();
  object.push_member("id", core::Node::string(row.id));
  object.push_member("timestamp", core::Node::string(row.timestamp));
  object.push_member("type", core::Node::string(std::string(row_type_name(row.type))));
  object.push_member("content", write_content(row.content));
  if (row.sequence) object.push_member("sequence", core::Node::unsigned_integer(*row.sequence));
  if (row.metadata) object.push_member("metadata", core::to_node(*row.metadata));
  if (row.streaming) object.push_member("streaming", core::Node::boolean(*row.streaming));
  return object;
}

}  // namespace tavrin::engine
