#pragma once

// What the directory-status broker delivers to a subscriber of a directory:
// the directory's freshly computed git status.

#include <cstdint>
#include <string>

#include "core/json_value.hpp"

namespace tavrin::engine::worktrees {

struct StatusPublication {
  std::string key;               ///< the subscribed directory, as the subscriber registered it
  core::JsonValue status;        ///< the JSON value of the directory's `GitStatus`
  std::uint64_t generation = 0;  ///< the subscription it belongs to
};

}  // namespace tavrin::engine::worktrees
