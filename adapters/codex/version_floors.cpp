#include "adapters/codex/version_floors.hpp"

#include <cstdint>

namespace tavrin::adapters::codex {

namespace {

bool at_least(const core::Semver& version, std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return version >= core::Semver{major, minor, patch, {}, {}};
}

}  // namespace

bool codex_supports_http_mcp(const core::Semver& version) {
  return at_least(version, 0, 47, 0);
}

bool codex_supports_session_title_approval(const core::Semver& version) {
  return at_least(version, 0, 117, 0);
}

bool codex_supports_tool_approval_overrides(const core::Semver& version) {
  return at_least(version, 0, 122, 0);
}

bool codex_supports_ultra_effort(const core::Semver& version) {
  return at_least(version, 0, 143, 0);
}

std::string codex_version_label(const std::optional<core::Semver>& version) {
  if (!version) return "The installed Codex CLI";
  return "Codex " + version->to_string();
}

}  // namespace tavrin::adapters::codex
