#include "core/semver.hpp"

#include <charconv>
#include <vector>

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::core {

namespace {

enum class Position { Major, Minor, Patch, Pre, Build };

std::string_view position_name(Position pos) {
  switch (pos) {
    case Position::Major:
      return "major version number";
    case Position::Minor:
      return "minor version number";
    case Position::Patch:
      return "patch version number";
    case Position::Pre:
      return "pre-release identifier";
    case Position::Build:
      return "build metadata";
  }
  return "version";
}

// The character at the start of `text` in single quotes, escaped as a
// character literal would be.
std::string quoted_char(std::string_view text) {
  std::size_t len = 1;
  while (len < text.size() && len < 4 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) ++len;
  const std::string_view ch = text.substr(0, len);
  if (ch == "'") return "'\\''";
  if (ch == "\"") return "'\"'";
  std::string debug = rust_debug_string(ch);
  return "'" + debug.substr(1, debug.size() - 2) + "'";
}

SemverError error(SemverError::Kind kind, Position pos, std::string_view rest = {}) {
  using Kind = SemverError::Kind;
  const std::string_view where = position_name(pos);
  switch (kind) {
    case Kind::Empty:
      return {kind, "empty string, expected a semver version"};
    case Kind::UnexpectedEnd:
      return {kind, fmt::format("unexpected end of input while parsing {}", where)};
    case Kind::LeadingZero:
      return {kind, fmt::format("invalid leading zero in {}", where)};
    case Kind::Overflow:
      return {kind, fmt::format("value of {} exceeds u64::MAX", where)};
    case Kind::EmptySegment:
      return {kind, fmt::format("empty identifier segment in {}", where)};
    case Kind::UnexpectedChar:
      return {kind, fmt::format("unexpected character {} while parsing {}", quoted_char(rest), where)};
    case Kind::UnexpectedCharAfter:
      return {kind, fmt::format("unexpected character {} after {}", quoted_char(rest), where)};
  }
  return {kind, "invalid version"};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

Result<std::uint64_t, SemverError> numeric_identifier(std::string_view& text, Position pos) {
  std::size_t len = 0;
  std::uint64_t value = 0;
  while (len < text.size() && is_digit(text[len])) {
    if (value == 0 && len > 0) return unexpected(error(SemverError::Kind::LeadingZero, pos));
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(text[len] - '0'), &value)) {
      return unexpected(error(SemverError::Kind::Overflow, pos));
    }
    ++len;
  }
  if (len == 0) {
    if (text.empty()) return unexpected(error(SemverError::Kind::UnexpectedEnd, pos));
    return unexpected(error(SemverError::Kind::UnexpectedChar, pos, text));
  }
  text.remove_prefix(len);
  return value;
}

Result<void, SemverError> dot(std::string_view& text, Position pos) {
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    return {};
  }
  if (text.empty()) return unexpected(error(SemverError::Kind::UnexpectedEnd, pos));
  return unexpected(error(SemverError::Kind::UnexpectedCharAfter, pos, text));
}

// Dot-separated identifiers of [0-9A-Za-z-]; stops at the first other character.
Result<std::string_view, SemverError> identifiers(std::string_view& text, Position pos) {
  std::size_t accumulated = 0, segment = 0;
  bool has_nondigit = false;
  while (true) {
    const std::size_t i = accumulated + segment;
    const char c = i < text.size() ? text[i] : '\0';
    const bool at_end = i >= text.size();
    if (!at_end && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      ++segment;
      has_nondigit = true;
      continue;
    }
    if (!at_end && is_digit(c)) {
      ++segment;
      continue;
    }
    const bool dot_next = !at_end && c == '.';
    if (segment == 0) {
      if (accumulated == 0 && !dot_next) return std::string_view{};
      return unexpected(error(SemverError::Kind::EmptySegment, pos));
    }
    if (pos == Position::Pre && segment > 1 && !has_nondigit && text[accumulated] == '0') {
      return unexpected(error(SemverError::Kind::LeadingZero, pos));
    }
    accumulated += segment;
    if (!dot_next) break;
    ++accumulated;
    segment = 0;
    has_nondigit = false;
  }
  const std::string_view out = text.substr(0, accumulated);
  text.remove_prefix(accumulated);
  return out;
}

bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

// Identifier lists compared one by one: numbers numerically and below words,
// words in ASCII order, and a longer list above its own prefix. Build numbers may
// carry leading zeros, which break ties so that "1" and "01" stay distinct.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool allow_leading_zeros) {
  std::size_t ia = 0, ib = 0;
  while (true) {
    const bool a_done = ia > a.size();
    const bool b_done = ib > b.size();
    if (a_done || b_done) {
      if (a_done && b_done) return std::strong_ordering::equal;
      return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const std::size_t ea = std::min(a.find('.', ia), a.size());
    const std::size_t eb = std::min(b.find('.', ib), b.size());
    const std::string_view pa = a.substr(ia, ea - ia);
    const std::string_view pb = b.substr(ib, eb - ib);
    ia = ea + 1;
    ib = eb + 1;

    const bool na = all_digits(pa), nb = all_digits(pb);
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering order = std::strong_ordering::equal;
    if (na) {
      std::string_view va = pa, vb = pb;
      if (allow_leading_zeros) {
        va.remove_prefix(std::min(va.find_first_not_of('0'), va.size()));
        vb.remove_prefix(std::min(vb.find_first_not_of('0'), vb.size()));
      }
      order = va.size() <=> vb.size();
      if (order == 0) order = compare_text(va, vb);
      if (order == 0) order = pa.size() <=> pb.size();
    } else {
      order = compare_text(pa, pb);
    }
    if (order != 0) return order;
  }
}

// Reads a version the loose way: unsigned decimal parts split at "." and "-",
// each with an optional leading "+".
std::optional<std::vector<std::uint64_t>> numeric_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find_first_of(".-", start), text.size());
    std::string_view part = text.substr(start, end - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (end == text.size()) return parts;
    start = end + 1;
  }
}

bool is_pre_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// The candidate `[vV]D+.D+.D+[-PRE]` starting exactly at `pos`; returns the
// version text (without the "v"), or empty when nothing matches there.
std::string_view version_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && (text[pos] == 'v' || text[pos] == 'V')) ++pos;
  const std::size_t start = pos;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) {
      if (pos >= text.size() || text[pos] != '.') return {};
      ++pos;
    }
    const std::size_t digits = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == digits) return {};
  }
  if (pos + 1 < text.size() && text[pos] == '-' && is_pre_char(text[pos + 1])) {
    ++pos;
    while (pos < text.size() && is_pre_char(text[pos])) ++pos;
  }
  return text.substr(start, pos - start);
}

}  // namespace

std::string_view SemverError::code() const {
  switch (kind) {
    case Kind::Empty:
      return "empty";
    case Kind::UnexpectedEnd:
      return "unexpected_end";
    case Kind::LeadingZero:
      return "leading_zero";
    case Kind::Overflow:
      return "overflow";
    case Kind::EmptySegment:
      return "empty_segment";
    case Kind::UnexpectedChar:
      return "unexpected_char";
    case Kind::UnexpectedCharAfter:
      return "unexpected_char_after";
  }
  return "invalid";
}

Result<Semver, SemverError> Semver::parse(std::string_view text) {
  if (text.empty()) return unexpected(error(SemverError::Kind::Empty, Position::Major));
  Semver v;
  v.major = TAVRIN_TRY_VALUE(numeric_identifier(text, Position::Major));
  TAVRIN_TRY(dot(text, Position::Major));
  v.minor = TAVRIN_TRY_VALUE(numeric_identifier(text, Position::Minor));
  TAVRIN_TRY(dot(text, Position::Minor));
  v.patch = TAVRIN_TRY_VALUE(numeric_identifier(text, Position::Patch));

  Position pos = Position::Patch;
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    pos = Position::Pre;
    v.pre = TAVRIN_TRY_VALUE(identifiers(text, pos));
    if (v.pre.empty()) return unexpected(error(SemverError::Kind::EmptySegment, pos));
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    pos = Position::Build;
    v.build = TAVRIN_TRY_VALUE(identifiers(text, pos));
    if (v.build.empty()) return unexpected(error(SemverError::Kind::EmptySegment, pos));
  }
  if (!text.empty()) return unexpected(error(SemverError::Kind::UnexpectedCharAfter, pos, text));
  return v;
}

std::string Semver::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0) return c;
  }
  return compare_identifiers(a.build, b.build, true);
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
  const auto to_order = [](std::strong_ordering c) {
    return c < 0 ? VersionOrder::Less : c > 0 ? VersionOrder::Greater : VersionOrder::Equal;
  };
  const auto sa = Semver::parse(a);
  const auto sb = Semver::parse(b);
  if (sa && sb) return to_order(*sa <=> *sb);

  const auto na = numeric_parts(a);
  const auto nb = numeric_parts(b);
  if (!na || !nb) return VersionOrder::Incomparable;
  // Lexicographic order makes a proper prefix the smaller one.
  return to_order(*na <=> *nb);
}

std::optional<Semver> extract_semver(std::string_view text) {
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    std::string_view found;
    if (pos == 0) found = version_at(text, 0);
    if (found.empty() && pos < text.size() && !is_digit(text[pos])) found = version_at(text, pos + 1);
    if (found.empty()) continue;
    auto version = Semver::parse(found);
    if (!version) return std::nullopt;
    return std::move(*version);
  }
  return std::nullopt;
}

}  // namespace tavrin::core
