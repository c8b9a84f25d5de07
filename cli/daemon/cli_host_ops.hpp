#pragma once

// The daemon's host operations for remote users: each git operation is a
// thin adapter that calls one engine git operation on the runtime's blocking
// pool, passes its error text on unchanged and converts its record into a
// JSON value (objects with sorted keys; JSON null if the conversion fails).
// The two folder operations run their own file work as a blocking job.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "adapters/registry.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::cli::daemon {

/// Creates exactly one folder at `path` (a leading "~" expanded against the
/// home folder); the created path. Errors: "A folder path is required",
/// "Path is not valid UTF-8", "Folder path must be absolute: {}", "A file or
/// folder already exists at {}", "Parent folder does not exist: {}", "Failed
/// to create folder {}: {}".
Result<std::string, std::string> create_folder_job(const std::string& path,
                                                   const std::optional<std::filesystem::path>& home);

class CliHostOps final : public engine::host_ops::HostOps {
 public:
  /// Host operations without an agent list.
  explicit CliHostOps(core::Runtime& runtime) : runtime_(&runtime) {}
  /// The daemon's host operations; `harnesses` gives the default agent entries.
  CliHostOps(core::Runtime& runtime, std::shared_ptr<const adapters::HarnessRegistry> harnesses)
      : runtime_(&runtime), harnesses_(std::move(harnesses)) {}
  /// The daemon's host operations over its three developer services: the
  /// task runner and the debug service (never null) and the language-server
  /// service (always given by the daemon).
  CliHostOps(core::Runtime& runtime, std::shared_ptr<engine::tasks::TaskRunner> task_runner,
             std::shared_ptr<engine::debug::DebugService> debug, std::shared_ptr<engine::lsp::LspService> lsp)
      : runtime_(&runtime),
        task_runner_(std::move(task_runner)),
        debug_(std::move(debug)),
        lsp_(std::move(lsp)) {}

  using Outcome = engine::host_ops::HostOpResult;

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

  // The operations below live in cli/daemon/host_ops/, one file per group.

  Outcome git_unstage_files(std::string working_dir, std::vector<std::string> files) override;
  Outcome git_discard_files(std::string working_dir, std::vector<std::string> files) override;
  /// The base flag is set only by `base` exactly "head".
  Outcome git_diff_contents(std::string working_dir, std::string file_path, bool staged,
                            std::optional<std::string> base) override;
  Outcome git_branch_inventory(std::string working_dir) override;
  Outcome git_switch_branch(std::string working_dir, std::string branch) override;
  /// The branch name, or JSON null when HEAD names none.
  Outcome git_detect_branch(std::string working_dir) override;
  Outcome git_worktree_list(std::string working_dir) override;
  Outcome git_worktree_add_from_pr(engine::git::worktrees::PrWorktreeRequest request) override;
  Outcome git_pr_fetch_head(std::string working_dir, std::string remote, bool gitlab,
                            std::uint64_t number) override;
  engine::host_ops::HostRemovalResult git_worktree_remove(std::string working_dir, std::string worktree_path,
                                                          bool force, bool delete_branch) override;
  Outcome git_auto_create_worktree(std::string working_dir) override;
  Outcome git_remote_remove(std::string working_dir, std::string name) override;
  Outcome git_remote_rename(std::string working_dir, std::string old_name, std::string new_name) override;
  Outcome git_remote_set_url(std::string working_dir, std::string name, std::string url) override;
  Outcome git_publish_branch(std::string working_dir, std::string remote) override;
  Outcome git_checkout_commit(std::string working_dir, std::string hash) override;
  Outcome git_diff_refs_files(std::string working_dir, std::string ref_a, std::string ref_b) override;
  Outcome git_diff_refs_contents(std::string working_dir, std::string ref_a, std::string ref_b,
                                 std::string file_path) override;
  Outcome git_diff_refs_patch(std::string working_dir, std::string ref_a, std::string ref_b,
                              std::string file_path) override;
  Outcome git_log(std::string working_dir, std::optional<std::string> ref_name, bool include_all_branches,
                  std::uint32_t skip, std::uint32_t limit, std::optional<std::string> search) override;
  Outcome git_merge(std::string working_dir, std::string branch, bool no_ff) override;
  Outcome git_merge_continue(std::string working_dir) override;
  Outcome git_merge_preflight(std::string working_dir, std::string source_branch,
                              std::string source_dir) override;
  Outcome git_conflict_contents(std::string working_dir, std::string file_path,
                                std::optional<engine::git::ConflictVersions> original) override;
  Outcome git_rebase_continue(std::string working_dir) override;
  Outcome git_cherry_pick_continue(std::string working_dir) override;
  Outcome git_cherry_pick_abort(std::string working_dir) override;
  Outcome git_cherry_pick_skip(std::string working_dir) override;
  Outcome git_pull(std::string working_dir, bool rebase, bool autostash, std::optional<std::string> remote,
                   std::optional<std::string> branch) override;
  Outcome git_push(std::string working_dir, bool force_with_lease,
                   std::optional<std::string> force_with_lease_expected_sha) override;
  Outcome git_fetch(std::string working_dir, std::optional<std::string> remote, bool prune,
                    bool all_remotes) override;
  engine::host_ops::HostFetchResult git_fetch_background(std::string working_dir,
                                                         std::optional<std::string> remote, bool prune,
                                                         bool all_remotes) override;
  Outcome read_file_preview(std::string path) override;
  Outcome read_file_content(std::string path) override;
  Outcome get_agents(std::filesystem::path storage_dir) override;

  Outcome schedule_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  Outcome assistant_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  Outcome agent_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  Outcome project_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  Outcome terminal_preset_control(engine::AppContext& ctx, std::string subtype,
                                  core::JsonValue params) override;
  /// "unknown plugins control subtype: {}" for a subtype the plugin store has no arm for.
  Outcome plugins_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  /// Always "trigger_app_update is not supported on this host".
  Outcome trigger_app_update(engine::AppContext& ctx, bool force) override;
  Outcome editor_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<engine::lsp::LspService> lsp_handle() override { return lsp_; }
  Outcome lsp_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<engine::tasks::TaskRunner> task_runner_handle() override { return task_runner_; }
  Outcome task_runner_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<engine::debug::DebugService> debug_handle() override { return debug_; }
  /// Without a debug service: {"ok": false, "error": {"code": "debug_unavailable", ...}}.
  Outcome debug_control(engine::AppContext& ctx, std::string subtype, core::JsonValue params) override;

  core::Runtime& runtime() const { return *runtime_; }

 private:
  core::Runtime* runtime_;
  std::shared_ptr<const adapters::HarnessRegistry> harnesses_;
  std::shared_ptr<engine::tasks::TaskRunner> task_runner_;
  std::shared_ptr<engine::debug::DebugService> debug_;
  std::shared_ptr<engine::lsp::LspService> lsp_;
};

}  // namespace tavrin::cli::daemon
