// Merges for a remote user: the preflight of a local merge between two
// worktrees and the conflict view with the sequencer steps that follow it.

#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/conflicts.hpp"
#include "engine/git/merge.hpp"
#include "engine/git/stopped_operation.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_merge_preflight(std::string working_dir, std::string source_branch,
                                        std::string source_dir) {
  auto preflight = git::run_git_operation(
      *runtime_, [dir = std::move(working_dir), branch = std::move(source_branch),
                  source = std::move(source_dir)] { return git::merge_preflight(dir, branch, source); });
  if (!preflight) return unexpected(std::move(preflight.error().message));
  return with_value(with_null_keys(record_value(*preflight), {"source_state", "source_checked_out_branch",
                                                              "destination_branch", "destination_state"}));
}

Outcome CliHostOps::git_conflict_contents(std::string working_dir, std::string file_path,
                                          std::optional<git::ConflictVersions> original) {
  auto contents = git::run_git_operation(
      *runtime_, [dir = std::move(working_dir), file = std::move(file_path), original = std::move(original)] {
        return git::conflict_contents(dir, file, original);
      });
  if (!contents) return unexpected(std::move(contents.error().message));
  auto value = record_value(*contents);
  // A side without a version is named null, so the versions can be sent back as they are.
  if (value->is_object() && value->contains("versions"))
    (*value)["versions"] = *with_null_keys(core::JsonValue((*value)["versions"]), {"base", "ours", "theirs"});
  return with_value(std::move(value));
}

Outcome CliHostOps::git_rebase_continue(std::string working_dir) {
  return git_done(*runtime_, [dir = std::move(working_dir)] { return git::rebase_continue(dir); });
}

Outcome CliHostOps::git_cherry_pick_continue(std::string working_dir) {
  return git_done(*runtime_, [dir = std::move(working_dir)] { return git::cherry_pick_continue(dir); });
}

Outcome CliHostOps::git_cherry_pick_abort(std::string working_dir) {
  return git_done(*runtime_, [dir = std::move(working_dir)] { return git::cherry_pick_abort(dir); });
}

Outcome CliHostOps::git_cherry_pick_skip(std::string working_dir) {
  return git_done(*runtime_, [dir = std::move(working_dir)] { return git::cherry_pick_skip(dir); });
}

Outcome CliHostOps::git_merge(std::string working_dir, std::string branch, bool no_ff) {
  return git_record(*runtime_, [dir = std::move(working_dir), branch = std::move(branch), no_ff] {
    return git::merge(dir, branch, no_ff);
  });
}

}  // namespace tavrin::cli::daemon
