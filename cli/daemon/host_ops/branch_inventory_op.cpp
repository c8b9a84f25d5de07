// Every local and remote-tracking branch with the default branch, the merged
// marks and the ahead counts, as the engine's inventory takes them.

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/branch_inventory.hpp"

namespace tavrin::cli::daemon {

Outcome CliHostOps::git_branch_inventory(std::string working_dir) {
  return git_record(*runtime_, [dir = std::move(working_dir)] { return engine::git::branch_inventory(dir); });
}

}  // namespace tavrin::cli::daemon
