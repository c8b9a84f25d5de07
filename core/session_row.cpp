#include "core/session_row.hpp"

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::core {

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

namespace {

// Tells whether a key names one of the named fields of a context item.
struct NamedFieldProbe {
  std::string_view key;
  bool found = false;
  void field(std::string_view name, const auto&) {
    if (name == key) found = true;
  }
};

// The named fields of a context item, read as a record of their own.
struct ContextItemNamedFields {
  ContextItem value;
  static constexpr std::string_view record_name = "ContextItem";
  static void fields(auto& f, auto& self) { ContextItem::named_fields(f, self.value); }
};

}  // namespace

Result<ContextItem, core::ReadError> read_value(const core::Node& node, std::type_identity<ContextItem>) {
  if (!node.is_object()) return unexpected(core::invalid_type(node, "struct ContextItem"));
  JsonMap extra;
  core::Node named = core::Node::object();
  const ContextItem shape;
  for (const core::Member& member : node.members()) {
    NamedFieldProbe probe{member.key};
    ContextItem::named_fields(probe, shape);
    if (probe.found) {
      named.push_member(member.key, member.value);
    } else if (!extra.emplace(member.key, core::node_to_json(member.value)).second) {
      return unexpected(core::value_error(member.value, "duplicate field `" + member.key + "`"));
    }
  }
  // An item without a kind is carried with an empty one; a null kind is still refused.
  if (!named.find("kind")) named.push_member("kind", core::Node::string(""));
  auto read = core::read_node<ContextItemNamedFields>(named);
  if (!read) return unexpected(std::move(read.error()));
  read->value.extra = std::move(extra);
  return std::move(read->value);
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

}  // namespace tavrin::core
