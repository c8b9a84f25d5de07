#pragma once

// The ACP initialize handshake as a probe: start the agent, send `initialize`
// on its standard input as one JSON-RPC line, and read its reply from its
// standard output, all within a time limit. The agent is killed when the
// probe ends, whatever the outcome.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::acp {

/// The `result` of the agent's initialize reply, or a text naming the cause:
/// "Failed to spawn ACP agent: {}", "failed to write initialize request: {}",
/// "read initialize response failed: {}", "failed to parse initialize result: {}",
/// "agent returned JSON-RPC error: {message} ({code})",
/// "EOF while waiting for JSON-RPC response" or
/// "initialize handshake timed out after {} ms".
Result<core::JsonValue, std::string> run_acp_handshake_probe(
    std::chrono::milliseconds limit, const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace tavrin::adapters::acp
