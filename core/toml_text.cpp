#include "core/toml_text.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "core/text.hpp"

namespace tavrin::core {

namespace {

Mark mark_of(const toml::source_position& position) {
  if (!position) return {};
  return {position.line, position.column};
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

template <class T>
std::string toml_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Node convert(const toml::node& source) {
  Node node;
  switch (source.type()) {
    case toml::node_type::table: {
      node = Node::object();
      const toml::table& table = *source.as_table();
      std::vector<std::pair<const toml::key*, const toml::node*>> entries;
      entries.reserve(table.size());
      for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
      // Tables are kept sorted by key; members follow the document instead.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(a.first->source().begin, b.first->source().begin);
      });
      for (const auto& [key, value] : entries) {
        node.members().push_back(
            Member{std::string(key->str()), convert(*value), mark_of(key->source().begin), {}});
      }
      break;
    }
    case toml::node_type::array:
      node = Node::array();
      for (const toml::node& item : *source.as_array()) node.push_item(convert(item));
      break;
    case toml::node_type::string:
      node = Node::string(source.as_string()->get());
      break;
    case toml::node_type::integer:
      node = Node::integer(source.as_integer()->get());
      break;
    case toml::node_type::floating_point:
      node = Node::number(source.as_floating_point()->get());
      break;
    case toml::node_type::boolean:
      node = Node::boolean(source.as_boolean()->get());
      break;
    case toml::node_type::date:
      node = Node::datetime(toml_text(source.as_date()->get()));
      break;
    case toml::node_type::time:
      node = Node::datetime(toml_text(source.as_time()->get()));
      break;
    case toml::node_type::date_time:
      node = Node::datetime(toml_text(source.as_date_time()->get()));
      break;
    case toml::node_type::none:
      break;
  }
  const Mark mark = mark_of(source.source().begin);
  node.set_marks(mark, mark);
  node.set_origin(Origin::Toml);
  return node;
}

}  // namespace

Result<Node, ReadError> parse_toml(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return convert(table);
  } catch (const toml::parse_error& e) {
    return unexpected(
        ReadError{"TOML parse error: " + std::string(e.description()), mark_of(e.source().begin)});
  } catch (const std::exception& e) {
    return unexpected(ReadError{"TOML parse error: " + std::string(e.what()), {}});
  }
}

std::string toml_basic_string(std::string_view raw) {
  const std::string text = to_utf8_lossy(raw);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tavrin::core
