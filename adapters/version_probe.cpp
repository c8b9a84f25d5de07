#include "adapters/version_probe.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/process_run.hpp"
#include "core/text.hpp"

namespace tavrin::adapters {

namespace {

// The first code point of every run of ten Unicode decimal digits (general
// category Nd), so `\d` matches what a Unicode-aware pattern would.
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

bool is_decimal_digit(char32_t c) {
  return std::any_of(kDigitZeros.begin(), kDigitZeros.end(),
                     [c](char32_t zero) { return c >= zero && c < zero + 10; });
}

// Decodes the code point at `pos` of valid UTF-8 text; returns its length.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b = static_cast<unsigned char>(text[pos]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (pos + len > text.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  out = c;
  return len;
}

// Length of the run of digits at `pos` (0 when there is none).
std::size_t digits_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode(text, end, c);
    if (!is_decimal_digit(c)) break;
    end += len;
  }
  return end - pos;
}

// Length of a `\d+\.\d+\.\d+` match at `pos`, or none.
std::optional<std::size_t> match_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) {
      if (end >= text.size() || text[end] != '.') return std::nullopt;
      ++end;
    }
    const std::size_t run = digits_at(text, end);
    if (run == 0) return std::nullopt;
    end += run;
  }
  return end - pos;
}

}  // namespace

Result<core::Semver, AdapterError> parse_version_output(std::string_view text) {
  const std::string valid = core::to_utf8_lossy(text);
  const std::string_view view = valid;
  for (std::size_t pos = 0; pos < view.size();) {
    if (auto length = match_at(view, pos)) {
      const std::string_view found = view.substr(pos, *length);
      auto version = core::Semver::parse(found);
      if (!version) {
        return unexpected(AdapterError::version_parse("Failed to parse version '" + std::string(found) +
                                                      "': " + version.error().message));
      }
      return *version;
    }
    char32_t c = 0;
    pos += decode(view, pos, c);
  }
  return unexpected(AdapterError::version_parse("Could not find version number in output: " +
                                                std::string(core::trim(view))));
}

Result<core::Semver, AdapterError> probe_version(const std::filesystem::path& path) {
  // Like every version probe: bounded, and never waiting on our standard input.
  core::SpawnOptions options(path.string(), {"--version"});
  auto run = core::run_with_limit(options, kVersionProbeLimits);
  if (!run)
    return unexpected(AdapterError::detection_failed("Failed to run --version: " + run.error().message));
  if (!run->status.success()) {
    return unexpected(AdapterError::detection_failed(path.string() +
                                                     " --version failed: " + core::to_utf8_lossy(run->err)));
  }
  return parse_version_output(run->out);
}

}  // namespace tavrin::adapters
