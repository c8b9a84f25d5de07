#include "core/json_value.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/record.hpp"

namespace tavrin::core {

namespace {

enum class Repeats { LastWins, Refuse };

template <class J>
Result<J, ReadError> to_json(const Node& node, Repeats repeats, const ReadScope& scope) {
  switch (node.kind()) {
    case NodeKind::Null:
      return J(nullptr);
    case NodeKind::Bool:
      return J(node.as_bool());
    case NodeKind::Int:
      return J(node.as_int());
    case NodeKind::UInt:
      return J(node.as_uint());
    case NodeKind::Float:
      return J(node.as_float());
    case NodeKind::String:
    case NodeKind::Datetime:
      return J(node.as_string());
    case NodeKind::Array: {
      J array = J::array();
      const auto& items = node.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = to_json<J>(items[i], repeats, scope);
        if (!item) {
          detail::place_child_error(item.error(), node, i, scope);
          return item;
        }
        array.push_back(std::move(*item));
      }
      return array;
    }
    case NodeKind::Object: {
      J object = J::object();
      const auto& members = node.members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        if (repeats == Repeats::Refuse && object.contains(member.key)) {
          return unexpected(detail::duplicate_entry(node, member, scope));
        }
        auto value = to_json<J>(member.value, repeats, scope);
        if (!value) {
          detail::place_child_error(value.error(), node, i, scope);
          return value;
        }
        object[member.key] = std::move(*value);
      }
      return object;
    }
  }
  return J(nullptr);
}

template <class J>
Node from_json(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Node();
    case nlohmann::json::value_t::boolean:
      return Node::boolean(value.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Node::integer(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Node::unsigned_integer(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Node::number(value.template get<double>());
    case nlohmann::json::value_t::string:
      return Node::string(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::binary: {
      Node array = Node::array();
      for (std::uint8_t byte : value.get_binary()) array.push_item(Node::unsigned_integer(byte));
      return array;
    }
    case nlohmann::json::value_t::array: {
      Node array = Node::array();
      array.items().reserve(value.size());
      for (const auto& item : value) array.push_item(from_json(item));
      return array;
    }
    case nlohmann::json::value_t::object: {
      Node object = Node::object();
      object.members().reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        object.push_member(it.key(), from_json(it.value()));
      return object;
    }
  }
  return Node();
}

template <class J>
void dump(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      char buf[24];
      auto r = value.is_number_unsigned()
                   ? std::to_chars(buf, buf + sizeof buf, value.template get<std::uint64_t>())
                   : std::to_chars(buf, buf + sizeof buf, value.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.template get<double>();
      if (std::isfinite(number)) {
        append_json_float(out, number);
      } else {
        out += "null";
      }
      return;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary: {
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(byte);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        dump(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        dump(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Result<nlohmann::json, ReadError> parse_json_value(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return unexpected(std::move(node.error()));
  return to_json<nlohmann::json>(*node, Repeats::Refuse, ReadScope{});
}

nlohmann::json node_to_json(const Node& node) {
  return *to_json<nlohmann::json>(node, Repeats::LastWins, ReadScope{});
}

Result<nlohmann::json, ReadError> try_node_to_json(const Node& node) {
  return to_json<nlohmann::json>(node, Repeats::Refuse, ReadScope{});
}

nlohmann::ordered_json node_to_ordered_json(const Node& node) {
  return *to_json<nlohmann::ordered_json>(node, Repeats::LastWins, ReadScope{});
}

Node node_from_json(const nlohmann::json& value) {
  return from_json(value);
}
Node node_from_json(const nlohmann::ordered_json& value) {
  return from_json(value);
}

std::string dump_json(const nlohmann::json& value) {
  std::string out;
  dump(out, value);
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  std::string out;
  dump(out, value);
  return out;
}

namespace detail {

Result<void, ReadError> read_generic(const Node& node, nlohmann::json& out, const ReadScope& scope) {
  auto value = to_json<nlohmann::json>(node, Repeats::Refuse, scope);
  if (!value) return unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

Result<void, ReadError> read_generic(const Node& node, nlohmann::ordered_json& out, const ReadScope& scope) {
  auto value = to_json<nlohmann::ordered_json>(node, Repeats::Refuse, scope);
  if (!value) return unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

Node write_generic(const nlohmann::json& value) {
  return from_json(value);
}
Node write_generic(const nlohmann::ordered_json& value) {
  return from_json(value);
}

}  // namespace detail

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// A moved-from value is null again rather than empty, so it stays usable.
JsonValue::JsonValue(JsonValue&& other) noexcept
    : value_(std::exchange(other.value_, std::make_unique<nlohmann::json>())) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *value_ = *other.value_;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) std::swap(value_, other.value_);
  return *this;
}
JsonValue::~JsonValue() = default;

bool JsonValue::empty() const { return value_->empty(); }

bool operator==(const JsonValue& a, const JsonValue& b) { return *a.value_ == *b.value_; }

Result<JsonValue, ReadError> read_value(const Node& node, std::type_identity<JsonValue>) {
  auto value = try_node_to_json(node);
  if (!value) return unexpected(std::move(value).error());
  return JsonValue(std::move(*value));
}

Node write_value(const JsonValue& value) { return node_from_json(value.get()); }

}  // namespace tavrin::core
