#pragma once

// What the engine knows about Codex besides its descriptor.

#include "adapters/builtin_harnesses.hpp"

namespace tavrin::adapters::codex {

/// The `codex` harness: the Codex adapter, logs in `codex/sessions`, managed
/// accounts through CODEX_HOME, updates by its own service, MCP servers
/// handed over as command-line overrides by a terminal wrapper, and `codex
/// resume` in a restored terminal.
BuiltinHarness codex_harness();

}  // namespace tavrin::adapters::codex
