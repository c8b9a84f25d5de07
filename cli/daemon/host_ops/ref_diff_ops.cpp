// Comparing two refs for a remote review: the changed files, one file's
// bounded patch and both sides of one file.

#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "engine/git/history/ref_diff.hpp"

namespace tavrin::cli::daemon {

namespace git = engine::git;

Outcome CliHostOps::git_diff_refs_files(std::string working_dir, std::string ref_a, std::string ref_b) {
  return git_record(*runtime_, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b)] {
    return git::history::diff_refs_files(dir, a, b);
  });
}

Outcome CliHostOps::git_diff_refs_patch(std::string working_dir, std::string ref_a, std::string ref_b,
                                        std::string file_path) {
  auto patch = git::run_git_operation(
      *runtime_, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b),
                  file = std::move(file_path)] { return git::history::diff_refs_patch(dir, a, b, file); });
  if (!patch) return unexpected(std::move(patch.error().message));
  // Two refs without a difference have an empty patch, not a missing one.
  if (!patch->patch && !patch->binary) patch->patch = std::string();
  return with_value(record_value(*patch));
}

Outcome CliHostOps::git_diff_refs_contents(std::string working_dir, std::string ref_a, std::string ref_b,
                                           std::string file_path) {
  return git_record(
      *runtime_, [dir = std::move(working_dir), a = std::move(ref_a), b = std::move(ref_b),
                  file = std::move(file_path)] { return git::history::diff_refs_contents(dir, a, b, file); });
}

}  // namespace tavrin::cli::daemon
