#pragma once

// What the engine knows about OpenCode, a harness installed from the ACP
// registry: how a terminal run of it finds its MCP servers.

#include "adapters/builtin_harnesses.hpp"

namespace tavrin::adapters::opencode {

/// The `opencode` harness id.
inline constexpr std::string_view kOpenCodeId = "opencode";

/// The `opencode` harness: driven by the generic ACP adapter; in a terminal
/// it reads its MCP servers from the file that OPENCODE_CONFIG names.
BuiltinHarness opencode_harness();

}  // namespace tavrin::adapters::opencode
