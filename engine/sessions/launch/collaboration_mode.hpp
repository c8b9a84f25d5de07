#pragma once

// Which collaboration modes a harness accepts.

#include <optional>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"
#include "core/result.hpp"

namespace tavrin::engine::sessions::launch {

/// Accepts no mode, or "plan" or "default" on a harness of `registry` that
/// supports collaboration modes. Errors, tested in this order: "Unknown
/// collaboration mode: {}", "Unknown agent_id '{}'", "{} does not support
/// collaboration mode".
Result<void, std::string> validate_collaboration_mode(const adapters::HarnessRegistry& registry,
                                                      std::string_view agent_id,
                                                      const std::optional<std::string>& mode);

}  // namespace tavrin::engine::sessions::launch
