#pragma once

// 128-bit identifiers: random (version 4) ids for sessions, work items and
// every other record the program creates, and the reader for ids that arrive
// as text.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::core {

/// Why text is not a UUID; `message` is the display text clients match on.
struct UuidError {
  enum class Kind { InvalidCharacter, InvalidLength, InvalidGroupCount, InvalidGroupLength, InvalidUtf8 };
  Kind kind;
  std::string message;

  std::string_view code() const;
  const std::string& display() const { return message; }
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  /// The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  /// A random version-4 UUID from the OS random source.
  static Uuid new_v4();
  /// The nil UUID.
  static constexpr Uuid nil() { return Uuid(); }
  /// Reads the simple (32 hex digits), hyphenated (8-4-4-4-12), braced `{...}`
  /// or `urn:uuid:...` form, hex digits in either case.
  static Result<Uuid, UuidError> parse(std::string_view text);

  /// True for the all-zero UUID.
  bool is_nil() const;
  /// Lowercase hyphenated form, e.g. `67e55044-10b1-426f-9247-bb680e5fe0c8`.
  std::string to_string() const;
  const Bytes& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tavrin::core

template <>
struct std::hash<tavrin::core::Uuid> {
  std::size_t operator()(const tavrin::core::Uuid& id) const noexcept;
};
