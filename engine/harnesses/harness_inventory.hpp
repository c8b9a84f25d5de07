#pragma once

// The harness-inventory channel of the engine context: the harness
// installation service tells whoever listens that the installed harnesses
// changed, or that one harness's resolved runner was refreshed.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "engine/harnesses/installed_harness_storage.hpp"

namespace tavrin::engine::harnesses {

/// The installed harnesses after an install, an uninstall or an environment change.
struct HarnessInventorySnapshot {
  std::vector<InstalledHarness> harnesses;
};

/// The resolved runner of one installed ACP harness was refreshed.
struct HarnessRunnerRefreshed {
  std::string harness_id;
};

using HarnessInventoryMessage = std::variant<HarnessInventorySnapshot, HarnessRunnerRefreshed>;

/// The capacity of the harness-inventory channel.
inline constexpr std::size_t kHarnessInventoryCapacity = 64;

}  // namespace tavrin::engine::harnesses
