#pragma once

// What the agent IDE routes need of the launch configurations subsystem:
// turning the text of a workspace's `.tavrin/launch.json` into its
// configurations resolved for this platform.

#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::engine::tasks {

class LaunchConfigReader {
 public:
  virtual ~LaunchConfigReader() = default;
  /// The configurations as a JSON array in file order, or the display text of
  /// the launch error ("invalid launch.json: {}", "validation error: {}").
  virtual Result<core::JsonValue, std::string> read_configurations(std::string_view text) = 0;
};

}  // namespace tavrin::engine::tasks
