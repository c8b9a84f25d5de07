#pragma once

// Ending an agent process. A process is always signalled through its process
// group while it is unreaped (or its pidfd), never by a bare pid that might
// already name another process after a grace period.

#include <chrono>

namespace tavrin::adapters {
class ManagedProcess;
}

namespace tavrin::engine::sessions {

/// The grace period before SIGKILL of `terminate_process_gracefully`.
inline constexpr std::chrono::milliseconds kTerminateGrace{500};

/// SIGTERM to the process's group, then SIGKILL after `grace` when it still
/// runs. Errors of the signals are ignored; the process is reaped.
void terminate_process_gracefully(adapters::ManagedProcess& process,
                                  std::chrono::milliseconds grace = kTerminateGrace);

}  // namespace tavrin::engine::sessions
