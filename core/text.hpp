#pragma once

// Byte-level text helpers shared by every subsystem: cutting text to a byte
// budget without splitting a character, Unicode white-space trimming, ASCII
// lower-casing, cutting text into lines, UTF-8 checking and repair, the
// quoted debug forms some messages show, and outside input made safe for logs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::core {

/// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
/// UTF-8 character boundary (the whole text when it fits).
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

/// The note appended to cut text: "\n\n[truncated: {original_bytes} bytes total]".
std::string truncation_marker(std::size_t original_bytes);

/// Outcome of `truncate_with_marker`.
struct TruncatedText {
  std::string text;                ///< the (possibly cut and marked) text
  bool truncated = false;          ///< true when the text was cut
  std::size_t original_bytes = 0;  ///< byte length of the input, for `<field>_original_bytes`
};

/// The text unchanged when it is at most `max_bytes` long; otherwise
/// `truncate_utf8(text, max_bytes)` followed by `truncation_marker(text.size())`.
/// The marker comes on top of the budget.
TruncatedText truncate_with_marker(std::string_view text, std::size_t max_bytes);

/// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
/// `text` without leading Unicode white space.
std::string_view trim_start(std::string_view text);
/// `text` without trailing Unicode white space.
std::string_view trim_end(std::string_view text);

/// `text` with the letters A to Z lowered; every other byte, UTF-8 included,
/// stays as it is.
std::string ascii_lower(std::string_view text);
/// `c` lowered when it is one of A to Z.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
/// True when `a` and `b` are equal once A to Z are lowered in both.
bool equals_ascii_ci(std::string_view a, std::string_view b);
/// True when `text` starts with `prefix`, A to Z lowered in both.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

/// What `split_lines` does with a carriage return at the end of a line.
enum class CarriageReturns {
  Keep,            ///< it stays in the line: only line feeds end lines
  DropBeforeFeed,  ///< dropped when a line feed follows it, so "\r\n" ends a line
  DropAtLineEnd,   ///< dropped from every line, the last one without a line feed too
};

/// The lines of `text`, cut at line feeds (which are not part of them). A line
/// feed ends a line rather than starting one: "" has no lines, "a" and "a\n"
/// one each; empty lines between others are kept. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text, CarriageReturns carriage_returns);

/// One character of UTF-8 text: its code point and its length in bytes.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
/// The character that starts at `text[at]`; none when the bytes there are not
/// a well-formed sequence (overlong, surrogate, above U+10FFFF, cut short).
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at);
/// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
/// Offset of the first byte that does not start a valid UTF-8 sequence, or the size when all is valid.
std::size_t first_invalid_utf8(std::string_view bytes);

/// `bytes` as UTF-8, each maximal invalid subpart replaced by one U+FFFD, so
/// a truncated sequence at the end becomes a single replacement character.
std::string to_utf8_lossy(std::string_view bytes);

/// The text in double quotes with `\"`, `\\`, `\n`, `\r`, `\t`, `\0` escaped and
/// other control or invisible characters written `\u{hex}`; invalid UTF-8 shows
/// as U+FFFD. Used where messages quote a value, e.g. `unknown key "a\tb"`.
std::string rust_debug_string(std::string_view text);

/// Outside input made safe for one log or audit line: control characters
/// (line breaks included), invisible ones and backslashes escaped as in
/// `rust_debug_string` but without quotes, bytes that are not UTF-8 written
/// `\x{hex}`, and the result cut to at most `max` bytes on an escape boundary.
/// Cut text ends with "…[truncated: {n} bytes total]", n the input's length.
std::string for_log(std::string_view text, std::size_t max = 256);

/// `Some("text")`, the text in the form of `rust_debug_string`, or `None`: how
/// log lines and messages show a text that may be absent.
std::string optional_text(const std::optional<std::string>& text);

}  // namespace tavrin::core
