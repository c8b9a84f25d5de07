#pragma once

// Randomness from the operating system and the byte encodings secrets and
// binary payloads travel in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrin::core {

/// Fills `out` from the OS random source. There is no weaker fallback: if the
/// source fails the process aborts with a message.
void fill_random(std::span<std::uint8_t> out);
/// `n` bytes from the OS random source (see `fill_random`).
std::vector<std::uint8_t> random_bytes(std::size_t n);
/// A fresh secret: 32 random bytes in URL-safe base64 without padding (43 characters).
std::string random_token();

/// The four base64 forms in use: standard (`+`, `/`) or URL-safe (`-`, `_`)
/// alphabet, with or without `=` padding.
enum class Base64 { Standard, StandardNoPad, UrlSafe, UrlSafeNoPad };

/// Why base64 text was refused; `message` is the display text.
struct Base64Error {
  enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset =
      0;                  ///< InvalidByte / InvalidLastSymbol: index of the symbol; InvalidLength: the length
  std::uint8_t byte = 0;  ///< InvalidByte / InvalidLastSymbol: the offending symbol
  std::string message;    ///< "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
                          ///< "Invalid last symbol {byte}, offset {offset}." or "Invalid padding"

  std::string_view code() const;
  const std::string& display() const { return message; }
};

/// `bytes` in the given base64 form.
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form = Base64::Standard);
/// `bytes` (any byte string) in the given base64 form.
std::string base64_encode(std::string_view bytes, Base64 form = Base64::Standard);
/// Strict decoding: only the form's alphabet, no white space, padding exactly
/// as the form requires (canonical, or none at all), unused trailing bits zero.
Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text,
                                                             Base64 form = Base64::Standard);

/// Lowercase hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
/// Lowercase hexadecimal of a byte string.
std::string hex_encode(std::string_view bytes);

}  // namespace tavrin::core
