#pragma once

// The process's limit on open file descriptors. A long-running server holds a
// socket per client; the default soft limit (often 1,024) is far below what
// the hard limit allows, so servers raise it once at start.

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace tavrin::core {

/// The soft and hard limits on open descriptors (RLIM_INFINITY as UINT64_MAX).
struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

/// The current limits; zeros when they cannot be read.
OpenFileLimit open_file_limit();

/// Raises the soft limit to the hard limit (or, when the hard limit is
/// unlimited, to the kernel's per-process maximum) and returns the soft limit
/// now in force. Never lowers it. Error: "setrlimit: {}" with the system error.
Result<std::uint64_t, std::string> raise_open_file_limit();

}  // namespace tavrin::core
