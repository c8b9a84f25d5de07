#pragma once

// What the engine knows about Claude Code besides its descriptor.

#include "adapters/builtin_harnesses.hpp"

namespace tavrin::adapters::claude {

/// The `claude-code` harness: the Claude adapter, logs in `claude/sessions`,
/// managed accounts through CLAUDE_CONFIG_DIR, the model fixed at spawn, an
/// MCP config file handed over by a terminal wrapper, and `claude --resume`
/// in a restored terminal.
BuiltinHarness claude_harness();

}  // namespace tavrin::adapters::claude
