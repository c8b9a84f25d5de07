#pragma once

// Where the MCP helper `tavrin-mcp` that agents start is: beside the running
// program first, then on PATH.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tavrin::engine::sessions::launch {

/// The helper's path; the error "tavrin-mcp binary not found. Ensure it is
/// built and available." when it is in neither place.
Result<std::filesystem::path, std::string> find_mcp_helper();

}  // namespace tavrin::engine::sessions::launch
