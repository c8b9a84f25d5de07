#pragma once

// What the engine knows about Gemini CLI besides its descriptor.

#include "adapters/builtin_harnesses.hpp"

namespace tavrin::adapters::gemini {

/// The `gemini` harness: driven by the generic ACP adapter; in a terminal it
/// reads its settings, MCP servers and status hooks included, from the file
/// that GEMINI_CLI_SYSTEM_SETTINGS_PATH names.
BuiltinHarness gemini_harness();

}  // namespace tavrin::adapters::gemini
