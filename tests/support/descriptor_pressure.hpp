#pragma once

// Running a server out of file descriptors: count this process's open
// descriptors, and fill the server's table from a forked child that opens
// idle loopback connections to it.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrin::testing {

/// The number of descriptors this process has open.
std::size_t open_descriptor_count();

/// Forks a child that opens `connections` idle connections to 127.0.0.1:`port`,
/// holds them for `hold`, then exits; returns once the child has ended. The
/// child has a descriptor table of its own, so only the server runs out.
void hold_loopback_connections_in_child(std::uint16_t port, int connections, std::chrono::milliseconds hold);

}  // namespace tavrin::testing
