// The index and working-tree changes of a remote user's change list:
// unstaging, discarding and both sides of one file.

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/history/diff_contents.hpp"
#include "engine/git/staging.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_unstage_files(std::string working_dir, std::vector<std::string> files) {
  return git_done(*runtime_, [dir = std::move(working_dir), files = std::move(files)] {
    return git::unstage_files(dir, files);
  });
}

Outcome CliHostOps::git_discard_files(std::string working_dir, std::vector<std::string> files) {
  return git_done(*runtime_, [dir = std::move(working_dir), files = std::move(files)] {
    return git::discard_files(dir, files);
  });
}

Outcome CliHostOps::git_diff_contents(std::string working_dir, std::string file_path, bool staged,
                                      std::optional<std::string> base) {
  // Only the exact lowercase "head" compares against the last commit.
  std::optional<git::history::DiffBase> against;
  if (base && *base == "head") against = git::history::DiffBase::Head;
  return git_record(*runtime_, [dir = std::move(working_dir), file = std::move(file_path), staged, against] {
    return git::history::diff_contents(dir, file, staged, against);
  });
}

}  // namespace tavrin::cli::daemon
