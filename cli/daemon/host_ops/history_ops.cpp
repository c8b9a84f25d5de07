// One page of a repository's log for a remote history view.

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/history/history_log.hpp"

namespace tavrin::cli::daemon {

Outcome CliHostOps::git_log(std::string working_dir, std::optional<std::string> ref_name,
                            bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                            std::optional<std::string> search) {
  engine::git::history::LogRequest request;
  request.working_dir = std::move(working_dir);
  request.ref_name = std::move(ref_name);
  request.include_all_branches = include_all_branches;
  request.skip = skip;
  request.limit = limit;
  request.search = std::move(search);
  return git_record(*runtime_,
                    [request = std::move(request)] { return engine::git::history::log_commits(request); });
}

}  // namespace tavrin::cli::daemon
