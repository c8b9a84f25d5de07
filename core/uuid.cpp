#include "core/uuid.hpp"

#include <cstring>

#include <fmt/core.h>

#include "core/text.hpp"
#include "core/token.hpp"

namespace tavrin::core {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where each of the five groups starts in the hyphenated form.
constexpr std::size_t kGroupStarts[5] = {0, 9, 14, 19, 24};
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, optionally with hyphens at the four group boundaries.
bool read_hex(std::string_view s, bool hyphenated, Uuid::Bytes& out) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (s[pos] != '-') return false;
      ++pos;
    }
    const int hi = hex_value(s[pos]);
    const int lo = hex_value(s[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return true;
}

UuidError make_error(UuidError::Kind kind, std::string message) {
  return {kind, std::move(message)};
}

// Works out why `text` was refused, naming the first fault a reader would see.
UuidError explain(std::string_view text) {
  using Kind = UuidError::Kind;
  if (!is_valid_utf8(text)) return make_error(Kind::InvalidUtf8, "non-UTF8 input");

  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {};
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Name the whole character, as the reader sees it; positions are 1-based.
      std::size_t len = 1;
      while (i + len < body.size() && (static_cast<unsigned char>(body[i + len]) & 0xC0) == 0x80) ++len;
      return make_error(Kind::InvalidCharacter,
                        fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed "
                                    "by [0-9a-fA-F-], found `{}` at {}",
                                    body.substr(i, len), i + offset + 1));
    }
    if (c == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
    } else if (hex_value(c) < 0) {
      return make_error(Kind::InvalidCharacter,
                        fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed "
                                    "by [0-9a-fA-F-], found `{}` at {}",
                                    c, i + offset + 1));
    }
    ++i;
  }

  if (hyphens == 0 && simple) {
    return make_error(
        Kind::InvalidLength,
        fmt::format("invalid length: expected length 32 for simple format, found {}", text.size()));
  }
  if (hyphens != 4) {
    return make_error(Kind::InvalidGroupCount,
                      fmt::format("invalid group count: expected 5, found {}", hyphens + 1));
  }
  for (std::size_t g = 0; g < 4; ++g) {
    if (hyphen_at[g] != kGroupStarts[g + 1] - 1) {
      return make_error(Kind::InvalidGroupLength,
                        fmt::format("invalid group length in group {}: expected {}, found {}", g,
                                    kGroupLengths[g], hyphen_at[g] - kGroupStarts[g]));
    }
  }
  // Only the last group can be wrong now. Its length is counted over the whole
  // input, prefix included, which keeps the text clients already match on.
  return make_error(
      Kind::InvalidGroupLength,
      fmt::format("invalid group length in group 4: expected 12, found {}", text.size() - kGroupStarts[4]));
}

}  // namespace

std::string_view UuidError::code() const {
  switch (kind) {
    case Kind::InvalidCharacter:
      return "invalid_character";
    case Kind::InvalidLength:
      return "invalid_length";
    case Kind::InvalidGroupCount:
      return "invalid_group_count";
    case Kind::InvalidGroupLength:
      return "invalid_group_length";
    case Kind::InvalidUtf8:
      return "invalid_utf8";
  }
  return "invalid_character";
}

Uuid Uuid::new_v4() {
  Bytes bytes;
  fill_random(bytes);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant 10 (RFC 4122)
  return Uuid(bytes);
}

Result<Uuid, UuidError> Uuid::parse(std::string_view text) {
  Bytes bytes{};
  bool ok = false;
  if (text.size() == 32) {
    ok = read_hex(text, false, bytes);
  } else if (text.size() == 36) {
    ok = read_hex(text, true, bytes);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = read_hex(text.substr(1, 36), true, bytes);
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    ok = read_hex(text.substr(kUrnPrefix.size()), true, bytes);
  }
  if (!ok) return unexpected(explain(text));
  return Uuid(bytes);
}

bool Uuid::is_nil() const {
  return *this == Uuid();
}

std::string Uuid::to_string() const {
  std::string hex = hex_encode(std::span<const std::uint8_t>(bytes_));
  std::string out;
  out.reserve(36);
  for (std::size_t g = 0; g < 5; ++g) {
    if (g > 0) out += '-';
    out.append(hex, kGroupStarts[g] - g, kGroupLengths[g]);
  }
  return out;
}

}  // namespace tavrin::core

std::size_t std::hash<tavrin::core::Uuid>::operator()(const tavrin::core::Uuid& id) const noexcept {
  std::uint64_t halves[2];
  std::memcpy(halves, id.bytes().data(), sizeof halves);
  return std::hash<std::uint64_t>{}(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
}
