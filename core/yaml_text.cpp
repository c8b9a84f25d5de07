#include "core/yaml_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <spanstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace tavrin::core {

namespace {

// Same nesting limit as for JSON.
constexpr std::size_t kDepthLimit = 128;
// Aliases copy their anchor's tree; this bounds what a small hostile text can
// expand to.
constexpr std::size_t kExpansionLimit = 1'000'000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_of_digits(std::string_view text, int base) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [base](char c) {
    if (base == 2) return c == '0' || c == '1';
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 10) return is_digit(c);
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A leading zero followed by digits: a string in YAML 1.2, an octal number in
// older readers. Neither reads it as a number.
bool digits_but_not_number(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return text.size() > 1 && text[0] == '0' && all_of_digits(text.substr(1), 10);
}

std::optional<std::uint64_t> parse_magnitude(std::string_view digits, int base) {
  if (!all_of_digits(digits, base)) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Splits off a radix prefix ("0x", "0o", "0b").
int radix_of(std::string_view& text) {
  if (text.size() >= 2 && text[0] == '0') {
    if (text[1] == 'x') return text.remove_prefix(2), 16;
    if (text[1] == 'o') return text.remove_prefix(2), 8;
    if (text[1] == 'b') return text.remove_prefix(2), 2;
  }
  return 10;
}

std::optional<Node> resolve_integer(std::string_view text) {
  if (digits_but_not_number(text)) return std::nullopt;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  const int base = radix_of(text);
  auto magnitude = parse_magnitude(text, base);
  if (!magnitude) return std::nullopt;
  if (!negative) return Node::unsigned_integer(*magnitude);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (*magnitude > kMinMagnitude) return std::nullopt;
  return Node::integer(static_cast<std::int64_t>(0 - *magnitude));
}

// Decimal floats: digits with an optional point and exponent, at least one
// digit before or after the point; infinities and NaN only in their YAML
// spellings. A value too large for a double is not a float.
std::optional<Node> resolve_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Node::number(negative ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity());
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN")
    return Node::number(std::numeric_limits<double>::quiet_NaN());
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exponent_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is not a float; too small is zero.
    const std::size_t e = body.find_first_of("eE");
    const bool negative_exponent = e != std::string_view::npos && body.find('-', e) != std::string_view::npos;
    if (!negative_exponent) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return Node::number(negative ? -value : value);
}

// The YAML 1.1 booleans, which older readers still take for booleans.
bool yaml11_boolean(std::string_view text) {
  static constexpr std::string_view kWords[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                                "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  return std::find(std::begin(kWords), std::end(kWords), text) != std::end(kWords);
}

// Parsing ------------------------------------------------------------------

struct Abort {
  ReadError error;
};

class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {
    non_ascii_ =
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  }

  Mark convert(const YAML::Mark& mark) const {
    if (mark.is_null() || mark.line < 0 || mark.column < 0) return {};
    auto column = static_cast<std::uint32_t>(mark.column);
    // Columns count characters; yaml-cpp counts bytes.
    if (non_ascii_ && mark.pos >= mark.column && static_cast<std::size_t>(mark.pos) <= text_.size()) {
      const std::string_view line = text_.substr(static_cast<std::size_t>(mark.pos - mark.column),
                                                 static_cast<std::size_t>(mark.column));
      column = static_cast<std::uint32_t>(std::count_if(
          line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    return {static_cast<std::uint32_t>(mark.line) + 1, column + 1};
  }

  std::optional<Node> take_root() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node node;
    node.set_plain_text(std::string(null_literal_at(mark)));
    node.set_marks(convert(mark), convert(mark));
    add(std::move(node), anchor, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor >= anchors_.size() || !anchors_[anchor]) throw Abort{{"unknown anchor", convert(mark)}};
    expanded_ += anchor_sizes_[anchor];
    if (expanded_ > kExpansionLimit) throw Abort{{"repetition limit exceeded", convert(mark)}};
    add(Node(*anchors_[anchor]), 0, anchor_sizes_[anchor]);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node node;
    const bool forced_string = tag.size() >= 4 && tag.compare(tag.size() - 4, 4, ":str") == 0;
    if (tag == "!" || forced_string || quoted_at(mark)) {
      node = Node::string(value);
    } else {
      node = resolve_yaml_plain(value);
      node.set_plain_text(value);
    }
    node.set_marks(convert(mark), convert(mark));
    add(std::move(node), anchor, 1);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::array(), mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::object(), mark, anchor);
  }
  void OnMapEnd() override {
    if (stack_.back().has_key) {
      // A key without a value: an empty value.
      Node empty;
      empty.set_plain_text("");
      empty.set_marks(stack_.back().key_mark, stack_.back().key_mark);
      add(std::move(empty), 0, 1);
    }
    close();
  }

 private:
  struct Frame {
    Node node;
    YAML::anchor_t anchor = 0;
    std::size_t size = 1;
    bool has_key = false;
    std::string key;
    Mark key_mark;
  };

  // yaml-cpp reports `~`, `null` and an empty value alike; the text tells
  // them apart (an empty value reads as an empty mapping or sequence).
  std::string_view null_literal_at(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= text_.size()) return {};
    const std::string_view rest = text_.substr(static_cast<std::size_t>(mark.pos));
    for (std::string_view literal : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(literal)) continue;
      if (rest.size() == literal.size()) return literal;
      const char next = rest[literal.size()];
      if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == ',' || next == ']' ||
          next == '}' || next == '#') {
        return literal;
      }
    }
    return {};
  }

  bool quoted_at(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= text_.size()) return false;
    const char c = text_[static_cast<std::size_t>(mark.pos)];
    return c == '"' || c == '\'';
  }

  void open(Node node, const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (stack_.size() + 1 >= kDepthLimit) throw Abort{{"recursion limit exceeded", convert(mark)}};
    node.set_marks(convert(mark), convert(mark));
    node.set_origin(Origin::Yaml);
    stack_.push_back(Frame{std::move(node), anchor});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    add(std::move(frame.node), frame.anchor, frame.size);
  }

  void add(Node node, YAML::anchor_t anchor, std::size_t size) {
    node.set_origin(Origin::Yaml);
    if (anchor != 0) {
      if (anchors_.size() <= anchor) {
        anchors_.resize(anchor + 1);
        anchor_sizes_.resize(anchor + 1);
      }
      anchors_[anchor] = node;
      anchor_sizes_[anchor] = size;
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    top.size += size;
    if (top.node.is_array()) {
      top.node.push_item(std::move(node));
    } else if (!top.has_key) {
      if (node.kind() == NodeKind::String) {
        top.key = node.as_string();
      } else if (node.is_plain()) {
        top.key = std::string(node.plain_text());
      } else {
        throw Abort{{"mapping keys must be scalars", node.mark()}};
      }
      top.key_mark = node.mark();
      top.has_key = true;
    } else {
      top.node.members().push_back(Member{std::move(top.key), std::move(node), top.key_mark, {}});
      top.key.clear();
      top.has_key = false;
    }
  }

  std::string_view text_;
  bool non_ascii_ = false;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::vector<std::optional<Node>> anchors_;
  std::vector<std::size_t> anchor_sizes_;
  std::size_t expanded_ = 0;
};

// Writing ------------------------------------------------------------------

// Decodes one UTF-8 character; an invalid byte decodes to U+FFFD.
char32_t next_char(std::string_view text, std::size_t& i) {
  if (auto decoded = decode_utf8_at(text, i)) {
    i += decoded->length;
    return decoded->value;
  }
  ++i;
  return 0xFFFD;
}

// Characters that only a double-quoted scalar can carry: controls other than
// tab and newline, line separators other readers break lines at, the byte
// order mark and non-characters.
bool needs_escape(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

enum class Style { Plain, Single, Double, Literal };

bool starts_with_indicator(std::string_view text) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(text.front()) != std::string_view::npos;
}

// True when a single-line string may not be written plain.
bool needs_quotes(std::string_view text) {
  if (resolve_yaml_plain(text).kind() != NodeKind::String) return true;
  if (digits_but_not_number(text) || yaml11_boolean(text) || text == "<<" || text == "=") return true;
  if (starts_with_indicator(text) || text.front() == ' ' || text.back() == ' ' || text.back() == ':')
    return true;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return true;
  return text.starts_with("---") || text.starts_with("...");
}

bool literal_allowed(std::string_view text) {
  return text.front() != ' ' && text.front() != '\n' && text.find('\t') == std::string_view::npos;
}

Style choose_style(std::string_view text, bool key) {
  bool invalid = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    if (needs_escape(c)) return Style::Double;
    if (c == 0xFFFD && i - start == 1) invalid = true;
  }
  if (invalid) return Style::Double;
  if (text.find('\n') != std::string_view::npos) {
    return !key && literal_allowed(text) ? Style::Literal : Style::Double;
  }
  if (text.empty() || text.find('\t') != std::string_view::npos || needs_quotes(text)) return Style::Single;
  return Style::Plain;
}

void append_double_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case 0:
        out += "\\0";
        continue;
      case 0x07:
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (c <= 0xFF && needs_escape(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (needs_escape(c)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else if (c == 0xFFFD && i - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

void append_single_quoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

class YamlWriter {
 public:
  explicit YamlWriter(std::string& out) : out_(out) {}

  void document(const Node& node) {
    if (node.is_object() && node.size() > 0) {
      mapping(node, 0, false);
    } else if (node.is_array() && node.size() > 0) {
      sequence(node, 0, false);
    } else {
      scalar(node, 0);
    }
  }

 private:
  void indent(std::size_t width) { out_.append(width, ' '); }

  void mapping(const Node& node, std::size_t width, bool first_inline) {
    bool first = true;
    for (const Member& member : node.members()) {
      if (!(first && first_inline)) indent(width);
      first = false;
      key(member.key);
      out_ += ':';
      const Node& value = member.value;
      if (value.is_object() && value.size() > 0) {
        out_ += '\n';
        mapping(value, width + 2, false);
      } else if (value.is_array() && value.size() > 0) {
        out_ += '\n';
        sequence(value, width, false);
      } else {
        out_ += ' ';
        scalar(value, width);
      }
    }
  }

  void sequence(const Node& node, std::size_t width, bool first_inline) {
    bool first = true;
    for (const Node& item : node.items()) {
      if (!(first && first_inline)) indent(width);
      first = false;
      out_ += "- ";
      if (item.is_object() && item.size() > 0) {
        mapping(item, width + 2, true);
      } else if (item.is_array() && item.size() > 0) {
        sequence(item, width + 2, true);
      } else {
        scalar(item, width);
      }
    }
  }

  void key(std::string_view text) { string(text, choose_style(text, true), 0); }

  // Writes a scalar (or an empty container) and ends the line.
  void scalar(const Node& node, std::size_t width) {
    switch (node.kind()) {
      case NodeKind::Null:
        out_ += "null";
        break;
      case NodeKind::Bool:
        out_ += node.as_bool() ? "true" : "false";
        break;
      case NodeKind::Int:
        out_ += std::to_string(node.as_int());
        break;
      case NodeKind::UInt:
        out_ += std::to_string(node.as_uint());
        break;
      case NodeKind::Float: {
        const double value = node.as_float();
        if (std::isnan(value)) {
          out_ += ".nan";
        } else if (std::isinf(value)) {
          out_ += value > 0 ? ".inf" : "-.inf";
        } else {
          append_json_float(out_, value);
        }
        break;
      }
      case NodeKind::String:
      case NodeKind::Datetime: {
        const Style style = choose_style(node.as_string(), false);
        string(node.as_string(), style, width);
        if (style == Style::Literal) return;  // ends its own lines
        break;
      }
      case NodeKind::Array:
        out_ += "[]";
        break;
      case NodeKind::Object:
        out_ += "{}";
        break;
    }
    out_ += '\n';
  }

  void string(std::string_view text, Style style, std::size_t width) {
    switch (style) {
      case Style::Plain:
        out_ += text;
        return;
      case Style::Single:
        append_single_quoted(out_, text);
        return;
      case Style::Double:
        append_double_quoted(out_, text);
        return;
      case Style::Literal:
        literal(text, width + 2);
        return;
    }
  }

  // A literal block; the chomping indicator keeps the trailing newlines.
  void literal(std::string_view text, std::size_t width) {
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    std::string_view body = text.substr(0, text.size() - trailing);
    out_ += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    while (true) {
      const std::size_t end = body.find('\n');
      const std::string_view line = body.substr(0, end);
      if (!line.empty()) indent(width);
      out_ += line;
      out_ += '\n';
      if (end == std::string_view::npos) break;
      body.remove_prefix(end + 1);
    }
    for (std::size_t i = 1; i < trailing; ++i) out_ += '\n';
  }

  std::string& out_;
};

}  // namespace

Node resolve_yaml_plain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return Node();
  if (text == "true" || text == "True" || text == "TRUE") return Node::boolean(true);
  if (text == "false" || text == "False" || text == "FALSE") return Node::boolean(false);
  if (auto integer = resolve_integer(text)) return std::move(*integer);
  if (!digits_but_not_number(text)) {
    if (auto number = resolve_float(text)) return std::move(*number);
  }
  return Node::string(std::string(text));
}

Result<Node, ReadError> parse_yaml(std::string_view text) {
  TreeBuilder builder(text);
  try {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) {
      Node empty;
      empty.set_plain_text("");
      empty.set_origin(Origin::Yaml);
      return empty;
    }
    std::optional<Node> root = builder.take_root();
    if (parser.HandleNextDocument(builder)) {
      return unexpected(
          ReadError{"deserializing from YAML containing more than one document is not supported", {}});
    }
    if (!root) {
      Node empty;
      empty.set_plain_text("");
      empty.set_origin(Origin::Yaml);
      return empty;
    }
    return std::move(*root);
  } catch (const Abort& abort) {
    return unexpected(abort.error);
  } catch (const YAML::Exception& e) {
    return unexpected(ReadError{e.msg, builder.convert(e.mark)});
  } catch (const std::exception& e) {
    return unexpected(ReadError{e.what(), {}});
  }
}

std::string write_yaml_text(const Node& node) {
  std::string out;
  YamlWriter(out).document(node);
  return out;
}

}  // namespace tavrin::core
