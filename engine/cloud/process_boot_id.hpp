#pragma once

// The identifier of this run of the process: receivers of the agent list tell
// a restarted process (whose revisions started over) from a stale list by it.

#include <string>

namespace tavrin::engine::cloud {

/// A UUID text made on first use, the same for every later use in this run.
const std::string& process_boot_id();

}  // namespace tavrin::engine::cloud
