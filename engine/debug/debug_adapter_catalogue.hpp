#pragma once

// The debug adapters the debug service can install and keep under its
// folder, in catalogue order.

#include <chrono>
#include <vector>

#include "engine/managed_tools/managed_install.hpp"

namespace tavrin::engine::debug {

/// The bound of one debug adapter download.
inline constexpr std::chrono::seconds kDebugAdaptersDownloadTimeout{600};

/// `js-debug` 1.140.0, `debugpy` 1.8.22, `delve` 1.27.2, `netcoredbg`
/// 3.2.0-1092, each with its source, pin and entry.
std::vector<managed_tools::ManagedArtifact> managed_debug_adapters();

}  // namespace tavrin::engine::debug
