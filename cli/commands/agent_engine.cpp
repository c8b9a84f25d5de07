#include "cli/commands/agent_engine.hpp"

namespace tavrin::cli::commands {

Result<std::shared_ptr<AgentEngine>, std::string> open_engine_context(const std::string& /*root*/) {
  // The engine context (agents file, harness registry, detection, accounts)
  // is built by the engine's own subsystems; until they exist this program
  // cannot open one.
  return unexpected(std::string("initialize storage: the engine context is not available in this build yet"));
}

}  // namespace tavrin::cli::commands
