#include "cli/daemon/daemon.hpp"

namespace tavrin::cli::daemon {

Result<void, std::string> run_daemon(const RunArgs& /*args*/, const CommandContext& /*context*/) {
  return unexpected(std::string("the engine daemon is not available in this build yet"));
}

}  // namespace tavrin::cli::daemon
