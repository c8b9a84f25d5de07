#pragma once

// The harnesses this build knows by id, each described in its own adapter
// folder and registered here once. Adding a harness touches its folder and
// the one list in builtin_harnesses.cpp.

#include <optional>
#include <span>
#include <string_view>

#include "adapters/harness_profile.hpp"

namespace tavrin::adapters {

/// One harness the build knows by id.
struct BuiltinHarness {
  std::string_view id;
  /// Its own adapter; none: the generic ACP adapter drives it.
  std::optional<AdapterFactory> factory;
  HarnessProfile profile;
};

/// Claude Code, Codex, Gemini CLI and OpenCode, in this order.
std::span<const BuiltinHarness> builtin_harnesses();

/// The built-in adapter constructor of `id`, or none.
std::optional<AdapterFactory> find_factory(std::string_view id);

/// The profile of `id`; the defaults for an id the build does not know.
HarnessProfile builtin_profile(std::string_view id);

/// The family of the built-in adapter made for `id`; none for any other id.
std::optional<AdapterFamily> builtin_adapter_family(std::string_view id);

}  // namespace tavrin::adapters
