#include "engine/sessions/launch/collaboration_mode.hpp"

#include "adapters/registry.hpp"

namespace tavrin::engine::sessions::launch {

Result<void, std::string> validate_collaboration_mode(const adapters::HarnessRegistry& registry,
                                                      std::string_view agent_id,
                                                      const std::optional<std::string>& mode) {
  if (!mode) return {};
  if (*mode != "plan" && *mode != "default") return unexpected("Unknown collaboration mode: " + *mode);
  adapters::SharedDescriptor descriptor = registry.get(agent_id);
  if (!descriptor) return unexpected("Unknown agent_id '" + std::string(agent_id) + "'");
  if (!descriptor->caps.supports_collaboration_mode)
    return unexpected(std::string(agent_id) + " does not support collaboration mode");
  return {};
}

}  // namespace tavrin::engine::sessions::launch
