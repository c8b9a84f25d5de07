#pragma once

// Character-level reads of UTF-8 text that the agents' formats need: walking
// code points, Unicode white space and Unicode decimal digits.

#include <cstddef>
#include <string_view>

namespace tavrin::adapters {

/// One code point of UTF-8 text and the bytes it takes.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
};

/// The code point starting at byte `at` (`at` < text size); an invalid
/// sequence reads as U+FFFD of one byte.
CodePoint decode_utf8_at(std::string_view text, std::size_t at);

/// True when the text holds a character with the Unicode White_Space property.
bool contains_white_space(std::string_view text);

/// True for a character of the Unicode decimal digit category (Nd).
bool is_decimal_digit(char32_t c);

/// How many UTF-16 code units the code point takes (2 above U+FFFF).
inline std::size_t utf16_length(char32_t c) {
  return c > 0xFFFF ? 2 : 1;
}

}  // namespace tavrin::adapters
