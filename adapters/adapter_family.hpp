#pragma once

// The family of adapter that drives a harness: which agent protocol produced
// a session's rows. Its name is stored in work items and session rows and
// read by peers, so the names never change.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrin::adapters {

enum class AdapterFamily { Claude, Codex, Acp };
constexpr std::array<std::pair<AdapterFamily, std::string_view>, 3> enum_names(AdapterFamily) {
  return {{{AdapterFamily::Claude, "claude"}, {AdapterFamily::Codex, "codex"}, {AdapterFamily::Acp, "acp"}}};
}

/// "claude", "codex" or "acp".
std::string_view adapter_family_name(AdapterFamily family);

/// The family of exactly one of those names (letter case included); none for any other text.
std::optional<AdapterFamily> adapter_family_named(std::string_view name);

}  // namespace tavrin::adapters
