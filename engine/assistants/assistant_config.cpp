#include "engine/assistants/assistant_config.hpp"

namespace tavrin::engine::assistants {

Result<AssistantConfig, std::string> load_assistant_config(const std::filesystem::path& assistant_dir) {
  return unexpected("assistant configuration in " + assistant_dir.string() +
                    " is not available: it comes with the assistant subsystem");
}

}  // namespace tavrin::engine::assistants
