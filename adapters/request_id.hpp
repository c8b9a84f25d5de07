#pragma once

// The ids of the JSON-RPC requests written to agents. One counter serves
// every adapter, agent process and probe of the program, so that no two
// requests of one run share an id and a stray answer can never complete the
// wrong waiter.

#include <cstdint>

namespace tavrin::adapters {

/// The next id of the one request counter (the first is 1). Thread-safe.
std::uint64_t next_request_id();

}  // namespace tavrin::adapters
