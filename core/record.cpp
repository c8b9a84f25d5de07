#include "core/record.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text.hpp"

namespace tavrin::core {

namespace {

// Where an error about a node is reported. JSON positions follow how far the
// reader had got: past a wrong scalar, just before a wrong container, past the
// closing bracket of a record missing a field. YAML and TOML report where the
// node starts. Inside a tagged union errors carry no position of their own.
enum class Place { Value, Close, Start };

Mark place(const Node& node, Place where, const ReadScope& scope) {
  if (scope.buffered) return {};
  switch (node.origin()) {
    case Origin::Json:
      if (where == Place::Start) return node.mark();
      if (where == Place::Close) return node.end_mark();
      if (node.is_array() || node.is_object()) {
        Mark mark = node.mark();
        if (mark.known()) --mark.column;
        return mark;
      }
      return node.end_mark();
    case Origin::Yaml:
    case Origin::Toml:
      return node.mark();
    case Origin::Memory:
      return {};
  }
  return {};
}

// JSON marks a repeated key just past it; YAML and TOML at the mapping.
Mark place_key(const Node& map, const Member& member, const ReadScope& scope) {
  if (scope.buffered) return {};
  if (map.origin() == Origin::Json) return member.after_key;
  return place(map, Place::Start, scope);
}

bool json_style(const Node& node) {
  return node.origin() == Origin::Json || node.origin() == Origin::Memory;
}

// Shortest round-trip digits of a finite, non-zero double and the decimal
// exponent of the first digit.
void shortest_digits(double value, std::string& digits, int& exponent) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
}

// A float as YAML and TOML error texts show it: all digits written out, and
// ".0" added when there is no decimal point ("1e20" shows as
// "100000000000000000000.0").
std::string plain_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  std::string out = value < 0 ? "-" : "";
  const int point = exponent + 1;
  const int length = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string json_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  append_json_float(out, value);
  return out;
}

// Characters that a debug rendering of a string shows escaped: controls,
// invisible format characters, combining marks and private use.
bool shown_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// Decodes one UTF-8 character; invalid bytes decode to U+FFFD one at a time.
char32_t next_char(std::string_view text, std::size_t& i) {
  if (auto decoded = decode_utf8_at(text, i)) {
    i += decoded->length;
    return decoded->value;
  }
  ++i;
  return 0xFFFD;
}

// A string in double quotes with the escapes of a debug rendering:
// "a\"b\n\u{1}".
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shown_escaped(c)) {
      out += "\\u{";
      bool leading = true;
      for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (c >> shift) & 0xF;
        if (leading && digit == 0 && shift > 0) continue;
        leading = false;
        out += kHex[digit];
      }
      out += '}';
    } else if (c == 0xFFFD && i - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace

std::string describe_unexpected(const Node& node) {
  switch (node.kind()) {
    case NodeKind::Null:
      return json_style(node) ? "null" : "unit value";
    case NodeKind::Bool:
      return node.as_bool() ? "boolean `true`" : "boolean `false`";
    case NodeKind::Int:
      return "integer `" + std::to_string(node.as_int()) + "`";
    case NodeKind::UInt:
      return "integer `" + std::to_string(node.as_uint()) + "`";
    case NodeKind::Float:
      return "floating point `" +
             (json_style(node) ? json_float_text(node.as_float()) : plain_float_text(node.as_float())) + "`";
    case NodeKind::String:
      return "string " + debug_quoted(node.as_string());
    case NodeKind::Array:
      return "sequence";
    case NodeKind::Object:
    case NodeKind::Datetime:  // a TOML date-time reads as a map of its own
      return "map";
  }
  return "map";
}

ReadError invalid_type(const Node& node, std::string_view expected, const ReadScope& scope) {
  return {"invalid type: " + describe_unexpected(node) + ", expected " + std::string(expected),
          place(node, Place::Value, scope)};
}

ReadError invalid_value(const Node& node, std::string_view expected, const ReadScope& scope) {
  return {"invalid value: " + describe_unexpected(node) + ", expected " + std::string(expected),
          place(node, Place::Value, scope)};
}

ReadError value_error(const Node& node, std::string message, const ReadScope& scope) {
  return {std::move(message), place(node, Place::Value, scope)};
}

ReadError unknown_variant(const Node& node, std::string_view value, std::span<const std::string_view> names,
                          const ReadScope& scope) {
  std::string message = "unknown variant `" + std::string(value) + "`, ";
  if (names.empty()) {
    message += "there are no variants";
  } else if (names.size() == 1) {
    message += "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    message += "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(names[i]) + "`";
    }
  }
  return {std::move(message), place(node, Place::Value, scope)};
}

namespace detail {

Result<bool, ReadError> read_bool(const Node& node, const ReadScope& scope) {
  if (node.kind() == NodeKind::Bool) return node.as_bool();
  return unexpected(invalid_type(node, "a boolean", scope));
}

Result<std::int64_t, ReadError> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                            std::string_view name, const ReadScope& scope) {
  if (node.kind() == NodeKind::Int) {
    if (node.as_int() < min || node.as_int() > max) return unexpected(invalid_value(node, name, scope));
    return node.as_int();
  }
  if (node.kind() == NodeKind::UInt) {
    if (node.as_uint() > static_cast<std::uint64_t>(max)) return unexpected(invalid_value(node, name, scope));
    return static_cast<std::int64_t>(node.as_uint());
  }
  return unexpected(invalid_type(node, name, scope));
}

Result<std::uint64_t, ReadError> read_unsigned(const Node& node, std::uint64_t max, std::string_view name,
                                               const ReadScope& scope) {
  if (node.kind() == NodeKind::UInt) {
    if (node.as_uint() > max) return unexpected(invalid_value(node, name, scope));
    return node.as_uint();
  }
  if (node.kind() == NodeKind::Int) {
    if (node.as_int() < 0 || static_cast<std::uint64_t>(node.as_int()) > max) {
      return unexpected(invalid_value(node, name, scope));
    }
    return static_cast<std::uint64_t>(node.as_int());
  }
  return unexpected(invalid_type(node, name, scope));
}

Result<double, ReadError> read_float(const Node& node, std::string_view name, const ReadScope& scope) {
  if (node.is_number()) return node.as_float();
  return unexpected(invalid_type(node, name, scope));
}

Result<std::string_view, ReadError> read_string(const Node& node, std::string_view expected,
                                                const ReadScope& scope) {
  if (node.kind() == NodeKind::String) return std::string_view(node.as_string());
  // A YAML plain scalar read as text is its text, whatever it resolved to.
  if (node.is_plain() && !scope.buffered) return node.plain_text();
  return unexpected(invalid_type(node, expected, scope));
}

Result<std::string_view, ReadError> read_variant_name(const Node& node, const ReadScope& scope) {
  if (node.kind() == NodeKind::String) return std::string_view(node.as_string());
  if (node.is_plain() && !scope.buffered) return node.plain_text();
  // The map form of a unit variant: {"name": null}.
  if (node.is_object() && node.size() == 1 && node.members()[0].value.is_null()) {
    return std::string_view(node.members()[0].key);
  }
  if (!scope.buffered && node.origin() == Origin::Json) {
    return unexpected(ReadError{"expected value", place(node, Place::Start, scope)});
  }
  if (!scope.buffered && node.origin() == Origin::Yaml) return unexpected(invalid_type(node, "enum", scope));
  return unexpected(invalid_type(node, "string or map", scope));
}

bool reads_as_empty(const Node& node, const ReadScope& scope) {
  return !scope.buffered && node.origin() == Origin::Yaml && node.is_null() && node.is_plain() &&
         node.plain_text().empty();
}

void place_child_error(ReadError& error, const Node& container, std::size_t index, const ReadScope& scope) {
  if (error.mark.known() || scope.buffered) return;
  switch (container.origin()) {
    case Origin::Json: {
      // The reader had read past the child, and past the container's closing
      // bracket when the child was its last.
      const std::size_t size = container.size();
      if (index + 1 >= size) {
        error.mark = container.end_mark();
      } else if (container.is_array()) {
        error.mark = container.items()[index].end_mark();
      } else {
        error.mark = container.members()[index].value.end_mark();
      }
      return;
    }
    case Origin::Yaml:
    case Origin::Toml:
      error.mark = container.mark();
      return;
    case Origin::Memory:
      return;
  }
}

ReadError missing_field(const Node& record, std::string_view key, const ReadScope& scope) {
  return {"missing field `" + std::string(key) + "`", place(record, Place::Close, scope)};
}

ReadError duplicate_field(const Node& record, const Member& member, const ReadScope& scope) {
  return {"duplicate field `" + member.key + "`", place_key(record, member, scope)};
}

ReadError duplicate_entry(const Node& map, const Member& member, const ReadScope& scope) {
  return {"duplicate entry with key " + debug_quoted(member.key), place_key(map, member, scope)};
}

ReadError too_few_elements(const Node& array, std::size_t length, std::string_view record_name,
                           std::size_t fields, const ReadScope& scope) {
  return {"invalid length " + std::to_string(length) + ", expected struct " + std::string(record_name) +
              " with " + elements(fields),
          place(array, Place::Close, scope)};
}

ReadError too_many_elements(const Node& array, std::size_t fields, const ReadScope& scope) {
  const std::string length = "invalid length " + std::to_string(array.size()) + ", expected ";
  if (scope.buffered) return {length + elements(fields) + " in sequence", {}};
  switch (array.origin()) {
    case Origin::Json:
      // The JSON reader stops at the first element the record has no room for.
      return {"trailing characters", array.items()[fields].mark()};
    case Origin::Yaml:
      return {length + "sequence of " + elements(fields), array.mark()};
    case Origin::Toml:
      return {length + elements(fields) + " in sequence", array.mark()};
    case Origin::Memory:
      break;
  }
  return {length + "fewer elements in array", {}};
}

ReadError not_a_record(const Node& node, std::string_view record_name, const ReadScope& scope) {
  return invalid_type(node, "struct " + std::string(record_name), scope);
}

ReadError not_a_union(const Node& node, std::string_view union_name, const ReadScope& scope) {
  std::string expected = "internally tagged enum";
  if (!union_name.empty()) expected += " " + std::string(union_name);
  return invalid_type(node, expected, scope);
}

Result<UnionTag, ReadError> find_union_tag(const Node& node, const TaggedUnion& info,
                                           std::span<const std::string_view> tags, const ReadScope& scope) {
  auto lookup = [&](const Node& value) -> Result<std::size_t, ReadError> {
    auto name = read_string(value, "variant identifier", scope);
    if (!name) return unexpected(std::move(name.error()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == *name) return i;
    }
    return unexpected(unknown_variant(value, *name, tags, scope));
  };
  if (node.is_object()) {
    std::optional<std::size_t> found;
    const auto& members = node.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != info.key) continue;
      if (found) return unexpected(duplicate_field(node, members[i], scope));
      auto index = lookup(members[i].value);
      if (!index) {
        place_child_error(index.error(), node, i, scope);
        return unexpected(std::move(index.error()));
      }
      found = *index;
    }
    if (!found) return unexpected(missing_field(node, info.key, scope));
    return UnionTag{*found, std::nullopt};
  }
  if (node.is_array()) {
    const auto& items = node.items();
    if (items.empty()) return unexpected(missing_field(node, info.key, scope));
    auto index = lookup(items[0]);
    if (!index) return unexpected(std::move(index.error()));
    Node rest = Node::array();
    rest.items().assign(items.begin() + 1, items.end());
    rest.set_origin(node.origin());
    rest.set_marks(node.mark(), node.end_mark());
    return UnionTag{*index, std::move(rest)};
  }
  return unexpected(not_a_union(node, info.name, scope));
}

}  // namespace detail

Result<Uuid, ReadError> read_value(const Node& node, std::type_identity<Uuid>) {
  if (node.kind() != NodeKind::String && !node.is_plain())
    return unexpected(invalid_type(node, "a UUID string"));
  std::string_view text =
      node.kind() == NodeKind::String ? std::string_view(node.as_string()) : node.plain_text();
  auto parsed = Uuid::parse(text);
  if (!parsed) return unexpected(value_error(node, "UUID parsing failed: " + parsed.error().message));
  return *parsed;
}

Node write_value(const Uuid& value) {
  return Node::string(value.to_string());
}

Result<SystemTime, ReadError> RecordValue<SystemTime>::read(const Node& node) {
  if (node.kind() != NodeKind::String && !node.is_plain()) {
    return unexpected(invalid_type(node, "a formatted date and time string or a unix timestamp"));
  }
  std::string_view text =
      node.kind() == NodeKind::String ? std::string_view(node.as_string()) : node.plain_text();
  auto parsed = parse_rfc3339(text);
  if (!parsed) return unexpected(value_error(node, parsed.error().message));
  return *parsed;
}

Node RecordValue<SystemTime>::write(const SystemTime& value) {
  return Node::string(format_rfc3339_z(value));
}

}  // namespace tavrin::core
