#include "core/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>
#include "core/text.hpp"

namespace tavrin::core {

namespace {

// Containers may nest 127 deep; the 128th opening bracket is refused.
constexpr int kDepthLimit = 128;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at `p`, or 0 when it is not one.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t min;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool utf8_valid(std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = utf8_sequence_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

class JsonParser {
 public:
  explicit JsonParser(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

  Result<Node, ReadError> run() {
    Node root;
    if (!parse_value(root)) return unexpected(std::move(error_));
    skip_blanks();
    if (p_ != end_) {
      fail_peek("trailing characters");
      return unexpected(std::move(error_));
    }
    return root;
  }

 private:
  // Columns count bytes consumed on the current line. Newlines are consumed
  // only by skip_blanks, which keeps line_/line_start_ current; the slow
  // position_of() also covers a newline swallowed just before an error.
  std::uint32_t column_of(const char* q) const { return static_cast<std::uint32_t>(q - line_start_); }

  Mark position_of(const char* q) const {
    std::uint32_t line = line_;
    const char* start = line_start_;
    for (const char* s = line_start_; s < q; ++s) {
      if (*s == '\n') ++line, start = s + 1;
    }
    return {line, static_cast<std::uint32_t>(q - start)};
  }

  // Where the next value starts: the 1-based column of its first character.
  Mark begin_mark() const { return {line_, column_of(p_) + 1}; }
  // Just past what was consumed: the 1-based column of the last character.
  Mark end_mark() const { return {line_, column_of(p_)}; }

  bool fail_at(Mark mark, const char* message) {
    error_ = ReadError{message, mark};
    return false;
  }
  // An error about something consumed.
  bool fail(const char* message) { return fail_at(position_of(p_), message); }
  // An error about the next, unconsumed character.
  bool fail_peek(const char* message) { return fail_at(position_of(std::min(p_ + 1, end_)), message); }

  void skip_blanks() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  bool parse_value(Node& out) {
    skip_blanks();
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    const Mark begin = begin_mark();
    switch (*p_) {
      case 'n':
        ++p_;
        if (!parse_ident("ull")) return false;
        out = Node();
        break;
      case 't':
        ++p_;
        if (!parse_ident("rue")) return false;
        out = Node::boolean(true);
        break;
      case 'f':
        ++p_;
        if (!parse_ident("alse")) return false;
        out = Node::boolean(false);
        break;
      case '"': {
        ++p_;
        std::string text;
        if (!parse_string(text)) return false;
        out = Node::string(std::move(text));
        break;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!parse_number(out)) return false;
        break;
      case '[':
        if (!parse_array(out)) return false;
        break;
      case '{':
        if (!parse_object(out)) return false;
        break;
      default:
        return fail_peek("expected value");
    }
    out.set_marks(begin, end_mark());
    out.set_origin(Origin::Json);
    return true;
  }

  bool parse_ident(const char* rest) {
    for (; *rest; ++rest) {
      if (p_ == end_) return fail("EOF while parsing a value");
      if (*p_++ != *rest) return fail("expected ident");
    }
    return true;
  }

  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
    ++p_;
    return true;
  }

  bool parse_array(Node& out) {
    if (!enter()) return false;
    const std::size_t base = items_.size();
    bool first = true;
    for (;;) {
      skip_blanks();
      if (p_ == end_) return fail_peek("EOF while parsing a list");
      if (*p_ == ']') break;
      if (*p_ == ',' && !first) {
        ++p_;
        skip_blanks();
        if (p_ == end_) return fail_peek("EOF while parsing a value");
        if (*p_ == ']') return fail_peek("trailing comma");
      } else if (first) {
        first = false;
      } else {
        return fail_peek("expected `,` or `]`");
      }
      Node item;
      if (!parse_value(item)) return false;
      items_.push_back(std::move(item));
    }
    ++p_;
    ++remaining_depth_;
    // Children gather on a shared stack so each array allocates exactly once.
    out = Node::array();
    out.items().assign(std::make_move_iterator(items_.begin() + base), std::make_move_iterator(items_.end()));
    items_.resize(base);
    return true;
  }

  bool parse_object(Node& out) {
    if (!enter()) return false;
    const std::size_t base = members_.size();
    bool first = true;
    for (;;) {
      skip_blanks();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ == '}') break;
      if (*p_ == ',' && !first) {
        ++p_;
        skip_blanks();
      } else if (first) {
        first = false;
      } else {
        return fail_peek("expected `,` or `}`");
      }
      if (p_ == end_) return fail_peek("EOF while parsing a value");
      if (*p_ == '}') return fail_peek("trailing comma");
      if (*p_ != '"') return fail_peek("key must be a string");
      Member member;
      member.key_mark = begin_mark();
      ++p_;
      if (!parse_string(member.key)) return false;
      skip_blanks();
      member.after_key = end_mark();
      if (p_ == end_) return fail_peek("EOF while parsing an object");
      if (*p_ != ':') return fail_peek("expected `:`");
      ++p_;
      if (!parse_value(member.value)) return false;
      members_.push_back(std::move(member));
    }
    ++p_;
    ++remaining_depth_;
    out = Node::object();
    out.members().assign(std::make_move_iterator(members_.begin() + base),
                         std::make_move_iterator(members_.end()));
    members_.resize(base);
    return true;
  }

  // After the opening quote.
  bool parse_string(std::string& out) {
    const char* start = p_;
    bool non_ascii = false;
    for (;;) {
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++p_;
      }
      if (p_ == end_) return fail("EOF while parsing a string");
      if (*p_ == '"') {
        out.append(start, p_);
        ++p_;
        if (non_ascii && !utf8_valid(out)) return fail("invalid unicode code point");
        return true;
      }
      if (*p_ == '\\') {
        out.append(start, p_);
        ++p_;
        if (!parse_escape(out)) return false;
        start = p_;
        continue;
      }
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  bool decode_hex(std::uint32_t& value) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(*p_++);
      if (digit < 0) return fail("invalid escape");
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // After the backslash.
  bool parse_escape(std::string& out) {
    if (p_ == end_) return fail("EOF while parsing a string");
    switch (*p_++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape");
    }
    std::uint32_t first = 0;
    if (!decode_hex(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      if (p_ == end_) return fail("EOF while parsing a string");
      if (*p_++ != expected) return fail("unexpected end of hex escape");
    }
    std::uint32_t second = 0;
    if (!decode_hex(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
    append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    return true;
  }

  // True when the magnitude of the number text [start, end) is at least 1, so
  // a range error means overflow rather than underflow.
  static bool magnitude_at_least_one(const char* start, const char* end) {
    if (*start == '-') ++start;
    int magnitude = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    const char* p = start;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        after_point = true;
      } else if (!seen_nonzero) {
        if (*p != '0') {
          seen_nonzero = true;
          if (!after_point) magnitude = 1;
        } else if (after_point) {
          --magnitude;
        }
      } else if (!after_point) {
        ++magnitude;
      }
    }
    long exponent = 0;
    if (p < end) {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = *p++ == '-';
      for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
      if (negative) exponent = -exponent;
    }
    return seen_nonzero && magnitude + exponent > 0;
  }

  bool parse_number(Node& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail("EOF while parsing a value");
    const char lead = *p_++;
    std::uint64_t significand = 0;
    bool is_float = false;
    if (lead == '0') {
      if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
      significand = static_cast<std::uint64_t>(lead - '0');
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Too many digits for 64 bits: the number is read as a float.
        if (is_float || significand > (kMax - digit) / 10) {
          is_float = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
    } else {
      return fail("invalid number");
    }
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      if (p_ == digits) return fail_peek(p_ < end_ ? "invalid number" : "EOF while parsing a value");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
      if (!is_digit(*p_++)) return fail("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (!is_float) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out = Node::unsigned_integer(significand);
      } else if (significand == 0) {
        out = Node::number(-0.0);  // "-0" has no integer form
      } else if (significand <= kMinMagnitude) {
        out = Node::integer(static_cast<std::int64_t>(0 - significand));
      } else {
        out = Node::number(-static_cast<double>(significand));
      }
      return true;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_at_least_one(start, p_)) return fail("number out of range");
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      return fail("invalid number");
    }
    out = Node::number(value);
    return true;
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  int remaining_depth_ = kDepthLimit;
  ReadError error_;
  std::vector<Node> items_;
  std::vector<Member> members_;
};

void append_indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_value(std::string& out, const Node& node, bool pretty, int depth) {
  switch (node.kind()) {
    case NodeKind::Null:
      out += "null";
      return;
    case NodeKind::Bool:
      out += node.as_bool() ? "true" : "false";
      return;
    case NodeKind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, node.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case NodeKind::UInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, node.as_uint());
      out.append(buf, r.ptr);
      return;
    }
    case NodeKind::Float:
      if (std::isfinite(node.as_float())) {
        append_json_float(out, node.as_float());
      } else {
        out += "null";
      }
      return;
    case NodeKind::String:
    case NodeKind::Datetime:
      append_json_string(out, node.as_string());
      return;
    case NodeKind::Array: {
      out += '[';
      bool first = true;
      for (const Node& item : node.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) append_indent(out, depth + 1);
        write_value(out, item, pretty, depth + 1);
      }
      if (pretty && !first) append_indent(out, depth);
      out += ']';
      return;
    }
    case NodeKind::Object: {
      out += '{';
      bool first = true;
      for (const Member& member : node.members()) {
        if (!first) out += ',';
        first = false;
        if (pretty) append_indent(out, depth + 1);
        append_json_string(out, member.key);
        out += pretty ? ": " : ":";
        write_value(out, member.value, pretty, depth + 1);
      }
      if (pretty && !first) append_indent(out, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

Result<Node, ReadError> parse_json(std::string_view text) {
  return JsonParser(text).run();
}

std::string write_json_text(const Node& node, bool pretty) {
  std::string out;
  write_value(out, node, pretty, 0);
  return out;
}

void append_json_float(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, then laid out as the writer always has:
  // plain decimals for exponents within 16 digits, scientific beyond.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits[0..point) are the integer part
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  auto* run = p;  // start of the bytes not yet copied
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(p, end);
      if (len != 0) {
        p += len;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      run = ++p;
      continue;
    }
    flush();
    run = ++p;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  flush();
  out += '"';
}

}  // namespace tavrin::core
