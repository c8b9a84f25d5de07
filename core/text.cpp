#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/core.h>

namespace tavrin::core {

namespace {

// One step of UTF-8 decoding. For a well-formed sequence `valid` is true and
// `length` its size; otherwise `length` is the size of the maximal subpart (the
// longest prefix that could still have begun a valid sequence, at least 1).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t width = 0;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }

  for (std::size_t k = 1; k < width; ++k) {
    if (pos + k >= bytes.size()) return {0, k, false};
    const std::uint8_t b = byte(pos + k);
    const std::uint8_t low = k == 1 ? second_low : 0x80;
    const std::uint8_t high = k == 1 ? second_high : 0xBF;
    if (b < low || b > high) return {0, k, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, width, true};
}

bool is_continuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Characters that print nothing visible and so are shown as escapes: controls,
// the soft hyphen, combining diacritics, zero-width and direction marks, line
// and paragraph separators, invisible operators and the byte-order mark.
bool needs_unicode_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at) {
  const Decoded d = decode_at(text, at);
  if (!d.valid) return std::nullopt;
  return CodePoint{d.code_point, d.length};
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string truncation_marker(std::size_t original_bytes) {
  return fmt::format("\n\n[truncated: {} bytes total]", original_bytes);
}

TruncatedText truncate_with_marker(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {std::string(text), false, text.size()};
  std::string out(truncate_utf8(text, max_bytes));
  out += truncation_marker(text.size());
  return {std::move(out), true, text.size()};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid || !is_unicode_white_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character; at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
    const Decoded d = decode_at(text, start);
    if (!d.valid || start + d.length != end || !is_unicode_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ascii_ci(a, b);
}

std::vector<std::string_view> split_lines(std::string_view text, CarriageReturns carriage_returns) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const bool has_feed = feed != std::string_view::npos;
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(has_feed ? feed + 1 : text.size());
    const bool drop = carriage_returns == CarriageReturns::DropAtLineEnd ||
                      (carriage_returns == CarriageReturns::DropBeforeFeed && has_feed);
    if (drop && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Plain ASCII, eight bytes at a time: the bulk of every log and record.
    if (bytes.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return pos;
    pos += d.length;
  }
  return bytes.size();
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == bytes.size();
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t valid = first_invalid_utf8(bytes.substr(pos));
    out.append(bytes.substr(pos, valid));
    pos += valid;
    if (pos == bytes.size()) break;
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out.append(kReplacement);
    }
    pos += d.length;
  }
  return out;
}

std::string rust_debug_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    const char32_t c = d.valid ? d.code_point : U'\uFFFD';
    pos += d.length;
    switch (c) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (needs_unicode_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string for_log(std::string_view text, std::size_t max) {
  std::string out;
  out.reserve(std::min(text.size(), max));
  std::string piece;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    piece.clear();
    if (!d.valid) {
      for (std::size_t k = 0; k < d.length; ++k) {
        piece += fmt::format("\\x{{{:02x}}}", static_cast<std::uint8_t>(text[pos + k]));
      }
    } else if (d.code_point == U'\n') {
      piece = "\\n";
    } else if (d.code_point == U'\r') {
      piece = "\\r";
    } else if (d.code_point == U'\t') {
      piece = "\\t";
    } else if (d.code_point == U'\\') {
      piece = "\\\\";
    } else if (needs_unicode_escape(d.code_point)) {
      piece = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
    } else {
      piece.assign(text.substr(pos, d.length));
    }
    if (out.size() + piece.size() > max) {
      out += fmt::format("…[truncated: {} bytes total]", text.size());
      return out;
    }
    out += piece;
    pos += d.length;
  }
  return out;
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + rust_debug_string(*text) + ")" : "None";
}

}  // namespace tavrin::core
