#include "core/token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

namespace tavrin::core {

namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::uint8_t, 256> decode_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kStandardTable = decode_table(kStandardAlphabet);
constexpr auto kUrlSafeTable = decode_table(kUrlSafeAlphabet);

bool is_url_safe(Base64 form) {
  return form == Base64::UrlSafe || form == Base64::UrlSafeNoPad;
}
bool is_padded(Base64 form) {
  return form == Base64::Standard || form == Base64::UrlSafe;
}

Base64Error invalid_byte(std::size_t offset, std::uint8_t byte) {
  return {Base64Error::Kind::InvalidByte, offset, byte,
          fmt::format("Invalid symbol {}, offset {}.", byte, offset)};
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Secrets made from anything weaker would be guessable; stop here.
      std::fprintf(stderr, "[tavrin] fatal: the OS random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  fill_random(out);
  return out;
}

std::string random_token() {
  std::array<std::uint8_t, 32> bytes;
  fill_random(bytes);
  return base64_encode(bytes, Base64::UrlSafeNoPad);
}

std::string_view Base64Error::code() const {
  switch (kind) {
    case Kind::InvalidByte:
      return "invalid_byte";
    case Kind::InvalidLength:
      return "invalid_length";
    case Kind::InvalidLastSymbol:
      return "invalid_last_symbol";
    case Kind::InvalidPadding:
      return "invalid_padding";
  }
  return "invalid_byte";
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form) {
  const std::string_view alphabet = is_url_safe(form) ? kUrlSafeAlphabet : kStandardAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (is_padded(form)) out.append(3 - rest, kPad);
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64 form) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), form);
}

Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text, Base64 form) {
  const auto& table = is_url_safe(form) ? kUrlSafeTable : kStandardTable;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t rem = text.size() % 4;

  // A single stray symbol at the end (often a newline) is named before anything else.
  if (rem == 1) {
    const std::uint8_t last = at(text.size() - 1);
    if (last != kPad && table[last] == kInvalid) return unexpected(invalid_byte(text.size() - 1, last));
  }

  // Every quad but the last is plain symbols; the last may be short or padded.
  const std::size_t body = text.size() < 4 ? 0 : text.size() - (rem == 0 ? 4 : rem);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = table[at(i + k)];
      if (v == kInvalid) return unexpected(invalid_byte(i + k, at(i + k)));
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::size_t symbols = 0, padding = 0, first_pad = 0;
  std::uint8_t last_symbol = 0;
  std::uint32_t n = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    const std::uint8_t b = at(i);
    if (b == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (i - body < 2) return unexpected(invalid_byte(i, b));
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    if (padding > 0) return unexpected(invalid_byte(first_pad, kPad));
    const std::uint8_t v = table[b];
    if (v == kInvalid) return unexpected(invalid_byte(i, b));
    last_symbol = b;
    n |= std::uint32_t{v} << (26 - 6 * symbols);
    ++symbols;
  }

  if (!text.empty() && symbols < 2) {
    const std::size_t length = body + symbols;
    return unexpected(Base64Error{Base64Error::Kind::InvalidLength, length, 0,
                                  fmt::format("Invalid input length: {}", length)});
  }
  const bool padding_ok = is_padded(form) ? (padding + symbols) % 4 == 0 : padding == 0;
  if (!padding_ok) return unexpected(Base64Error{Base64Error::Kind::InvalidPadding, 0, 0, "Invalid padding"});

  // Two symbols carry one byte and three carry two; the bits left over must be zero
  // so that every byte string has exactly one encoding.
  const std::size_t tail_bytes = symbols * 6 / 8;
  const std::uint32_t unused = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
  if ((n & unused) != 0) {
    const std::size_t offset = body + symbols - 1;
    return unexpected(Base64Error{Base64Error::Kind::InvalidLastSymbol, offset, last_symbol,
                                  fmt::format("Invalid last symbol {}, offset {}.", last_symbol, offset)});
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tavrin::core
