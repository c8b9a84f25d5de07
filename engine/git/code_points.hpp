#pragma once

// Walking UTF-8 text character by character, for checks that the git layer
// states on characters rather than bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::git {

/// The code point that starts at `text[at]` and its length in bytes; none when
/// the bytes there are not a well-formed UTF-8 sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_code_point(std::string_view text, std::size_t at);

/// Calls `fn(code_point)` for each character of `text` while it returns true.
/// False when `text` is not valid UTF-8 or `fn` stopped the walk.
template <class Fn>
bool for_each_code_point(std::string_view text, Fn&& fn) {
  for (std::size_t at = 0; at < text.size();) {
    auto cp = decode_code_point(text, at);
    if (!cp || !fn(cp->value)) return false;
    at += cp->length;
  }
  return true;
}

/// The lower-case form of `text` for sorting names: ASCII, Latin-1, Latin
/// Extended-A, Greek and Cyrillic capitals are lowered; other characters and
/// invalid bytes are kept as they are.
std::string lowercase_for_sorting(std::string_view text);

/// True for U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace tavrin::engine::git
