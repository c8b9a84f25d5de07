#pragma once

// The daemon's host operations for remote users: each git operation is a
// thin adapter that calls one engine git operation on the runtime's blocking
// pool, passes its error text on unchanged and converts its record into a
// JSON value (objects with sorted keys; JSON null if the conversion fails).
// The two folder operations run their own file work as a blocking job.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/services/host_ops.hpp"

namespace tavrin::cli::daemon {

/// Creates exactly one folder at `path` (a leading "~" expanded against the
/// home folder); the created path. Errors: "A folder path is required",
/// "Path is not valid UTF-8", "Folder path must be absolute: {}", "A file or
/// folder already exists at {}", "Parent folder does not exist: {}", "Failed
/// to create folder {}: {}".
Result<std::string, std::string> create_folder_job(const std::string& path,
                                                   const std::optional<std::filesystem::path>& home);

class CliHostOps final : public engine::services::HostOps {
 public:
  explicit CliHostOps(core::Runtime& runtime) : runtime_(&runtime) {}

  using Outcome = engine::services::HostOpResult;

  Outcome request_git_status(std::string working_dir) override;
  Outcome git_stage_files(std::string working_dir, std::vector<std::string> files) override;
  Outcome git_commit(std::string working_dir, std::string message, std::vector<std::string> files,
                     bool amend) override;
  Outcome git_branches(std::string working_dir) override;
  Outcome git_branches_all(std::string working_dir) override;
  Outcome git_file_diff(std::string working_dir, std::string file_path, bool staged) override;
  Outcome git_apply_hunk(std::string working_dir, std::string file_path, std::string hunk_raw,
                         std::string mode) override;
  Outcome git_merge_base(std::string working_dir, std::string ref_a, std::string ref_b) override;
  Outcome git_worktree_add(std::string working_dir, std::string path, std::string branch, bool new_branch,
                           std::optional<std::string> base_ref, bool force) override;
  Outcome git_merge_abort(std::string working_dir) override;
  Outcome git_merge_local(std::string working_dir, std::string source_branch,
                          std::string expected_dest_branch, std::string expected_dest_head,
                          std::string expected_source_head) override;
  Outcome git_rebase(std::string working_dir, std::string onto, bool autostash) override;
  Outcome git_rebase_abort(std::string working_dir) override;
  Outcome git_rebase_skip(std::string working_dir) override;
  Outcome git_checkout_side(std::string working_dir, std::vector<std::string> files,
                            std::string side) override;
  Outcome git_stash_push(std::string working_dir, std::optional<std::string> message,
                         bool include_untracked) override;
  Outcome git_stash_list(std::string working_dir) override;
  Outcome git_stash_show(std::string working_dir, std::uint64_t index) override;
  Outcome git_stash_pop(std::string working_dir, std::uint64_t index) override;
  Outcome git_stash_apply(std::string working_dir, std::uint64_t index) override;
  Outcome git_stash_drop(std::string working_dir, std::uint64_t index) override;
  Outcome git_commit_show(std::string working_dir, std::string hash) override;
  Outcome git_remote_list(std::string working_dir) override;
  Outcome git_remote_add(std::string working_dir, std::string name, std::string url) override;
  Outcome git_branch_create(std::string working_dir, std::string name, std::optional<std::string> start_point,
                            bool checkout) override;
  Outcome git_branch_rename(std::string working_dir, std::optional<std::string> old_name,
                            std::string new_name) override;
  Outcome git_branch_delete(std::string working_dir, std::string name, bool force) override;
  /// Only "soft", "mixed" and "hard" (exactly) are modes; anything else fails
  /// with "invalid reset mode: {mode}" before git is asked.
  Outcome git_reset_to(std::string working_dir, std::string hash, std::string mode) override;
  Outcome git_cherry_pick(std::string working_dir, std::string hash) override;
  Outcome git_revert(std::string working_dir, std::string hash,
                     std::optional<std::uint32_t> mainline) override;
  Outcome git_tag_create(std::string working_dir, std::string name, std::string hash,
                         std::optional<std::string> message, bool annotated) override;
  Outcome git_tag_delete(std::string working_dir, std::string name) override;
  Outcome git_push_tag(std::string working_dir, std::string remote, std::string name) override;
  Outcome git_file_log(std::string working_dir, std::string file_path, std::uint32_t skip,
                       std::uint32_t limit) override;
  Outcome git_check_cli() override;
  /// The listing's entries; "Task join error: {}" when the job did not
  /// complete, "Serialize error: {}" when they cannot be converted.
  Outcome browse_directory(std::string path, bool show_hidden) override;
  /// {"path": created path}.
  Outcome create_directory(std::string path) override;

 private:
  core::Runtime* runtime_;
};

}  // namespace tavrin::cli::daemon
