#include "engine/agents/agent_listing.hpp"

namespace tavrin::engine::agents {

Result<std::vector<adapters::AgentConfig>, std::string> get_agents(
    const std::filesystem::path& storage_dir, const adapters::HarnessRegistry& registry) {
  auto file = adapters::load_agents_file(storage_dir / "agents.yaml", registry);
  if (!file) return unexpected(std::move(file.error()));
  return std::move(file->agents);
}

}  // namespace tavrin::engine::agents
