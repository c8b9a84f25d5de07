#pragma once

// The engine's `--version` probe of an agent's program: bounded in time,
// never leaves the child running, and never lets a child that keeps its
// output open hold the caller up for long.

#include <chrono>
#include <string>

#include "core/process_run.hpp"
#include "core/result.hpp"

namespace tavrin::engine::agents {

/// The probe's bounds: 10 s for the exit, then 500 ms per output pipe.
inline constexpr core::RunLimits kCliVersionProbeLimits{std::chrono::milliseconds(10'000),
                                                        std::chrono::milliseconds(500)};

/// Runs `path --version` (standard input from the null device) and returns
/// its standard output, decoded lossily and trimmed; standard error is read
/// but never part of the result. Errors: "CLI version probe failed to spawn: {}",
/// "CLI version probe timed out" (after SIGKILL and reaping),
/// "CLI version probe wait failed: {}", "CLI version {stdout|stderr} read failed: {}",
/// "CLI version {stdout|stderr} pipe remained open after child exit",
/// "CLI version probe exited unsuccessfully" and "CLI version probe task failed: {}".
Result<std::string, std::string> probe_cli_version(const std::string& path,
                                                   core::RunLimits limits = kCliVersionProbeLimits);

}  // namespace tavrin::engine::agents
