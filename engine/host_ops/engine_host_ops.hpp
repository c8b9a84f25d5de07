#pragma once

// The engine's host operations: every operation of `HostOps` over the plain
// operations of this folder, run with the host's runtime, the fetch gate its
// context owns and the developer services the host has. A host adds only what
// is its own by deriving from it; the daemon uses it as it is.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/registry.hpp"
#include "core/runtime.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/host_ops/host_ops.hpp"

namespace tavrin::engine::host_ops {

class EngineHostOps : public HostOps {
 public:
  /// Host operations without developer services; `harnesses` gives the
  /// default agent entries (null: the agent list is not available).
  EngineHostOps(core::Runtime& runtime, std::shared_ptr<git::FetchGate> fetch_gate,
                std::shared_ptr<const adapters::HarnessRegistry> harnesses);
  /// Host operations over the task runner, the debug service and the
  /// language-server service; each may be null.
  EngineHostOps(core::Runtime& runtime, std::shared_ptr<git::FetchGate> fetch_gate,
                std::shared_ptr<const adapters::HarnessRegistry> harnesses,
                std::shared_ptr<tasks::TaskRunner> task_runner, std::shared_ptr<debug::DebugService> debug,
                std::shared_ptr<lsp::LspService> lsp);

  HostOpResult request_git_status(std::string working_dir) override;
  HostOpResult git_stage_files(std::string working_dir, std::vector<std::string> files) override;
  HostOpResult git_commit(std::string working_dir, std::string message, std::vector<std::string> files,
                          bool amend) override;
  HostOpResult git_branches(std::string working_dir) override;
  HostOpResult git_branches_all(std::string working_dir) override;
  HostOpResult git_file_diff(std::string working_dir, std::string file_path, bool staged) override;
  HostOpResult git_apply_hunk(std::string working_dir, std::string file_path, std::string hunk_raw,
                              std::string mode) override;
  HostOpResult git_merge_base(std::string working_dir, std::string ref_a, std::string ref_b) override;
  HostOpResult git_worktree_add(std::string working_dir, std::string path, std::string branch,
                                bool new_branch, std::optional<std::string> base_ref, bool force) override;
  HostOpResult git_merge_abort(std::string working_dir) override;
  HostOpResult git_merge_local(std::string working_dir, std::string source_branch,
                               std::string expected_dest_branch, std::string expected_dest_head,
                               std::string expected_source_head) override;
  HostOpResult git_rebase(std::string working_dir, std::string onto, bool autostash) override;
  HostOpResult git_rebase_abort(std::string working_dir) override;
  HostOpResult git_rebase_skip(std::string working_dir) override;
  HostOpResult git_checkout_side(std::string working_dir, std::vector<std::string> files,
                                 std::string side) override;
  HostOpResult git_stash_push(std::string working_dir, std::optional<std::string> message,
                              bool include_untracked) override;
  HostOpResult git_stash_list(std::string working_dir) override;
  HostOpResult git_stash_show(std::string working_dir, std::uint64_t index) override;
  HostOpResult git_stash_pop(std::string working_dir, std::uint64_t index) override;
  HostOpResult git_stash_apply(std::string working_dir, std::uint64_t index) override;
  HostOpResult git_stash_drop(std::string working_dir, std::uint64_t index) override;
  HostOpResult git_commit_show(std::string working_dir, std::string hash) override;
  HostOpResult git_remote_list(std::string working_dir) override;
  HostOpResult git_remote_add(std::string working_dir, std::string name, std::string url) override;
  HostOpResult git_branch_create(std::string working_dir, std::string name,
                                 std::optional<std::string> start_point, bool checkout) override;
  HostOpResult git_branch_rename(std::string working_dir, std::optional<std::string> old_name,
                                 std::string new_name) override;
  HostOpResult git_branch_delete(std::string working_dir, std::string name, bool force) override;
  HostOpResult git_reset_to(std::string working_dir, std::string hash, std::string mode) override;
  HostOpResult git_cherry_pick(std::string working_dir, std::string hash) override;
  HostOpResult git_revert(std::string working_dir, std::string hash,
                          std::optional<std::uint32_t> mainline) override;
  HostOpResult git_tag_create(std::string working_dir, std::string name, std::string hash,
                              std::optional<std::string> message, bool annotated) override;
  HostOpResult git_tag_delete(std::string working_dir, std::string name) override;
  HostOpResult git_push_tag(std::string working_dir, std::string remote, std::string name) override;
  HostOpResult git_file_log(std::string working_dir, std::string file_path, std::uint32_t skip,
                            std::uint32_t limit) override;
  HostOpResult git_check_cli() override;
  HostOpResult browse_directory(std::string path, bool show_hidden) override;
  HostOpResult create_directory(std::string path) override;

  HostOpResult git_unstage_files(std::string working_dir, std::vector<std::string> files) override;
  HostOpResult git_discard_files(std::string working_dir, std::vector<std::string> files) override;
  HostOpResult git_diff_contents(std::string working_dir, std::string file_path, bool staged,
                                 std::optional<std::string> base) override;
  HostOpResult git_branch_inventory(std::string working_dir) override;
  HostOpResult git_switch_branch(std::string working_dir, std::string branch) override;
  HostOpResult git_detect_branch(std::string working_dir) override;
  HostOpResult git_worktree_list(std::string working_dir) override;
  HostOpResult git_worktree_add_from_pr(git::worktrees::PrWorktreeRequest request) override;
  HostOpResult git_pr_fetch_head(std::string working_dir, std::string remote, bool gitlab,
                                 std::uint64_t number) override;
  HostRemovalResult git_worktree_remove(std::string working_dir, std::string worktree_path, bool force,
                                        bool delete_branch) override;
  HostOpResult git_auto_create_worktree(std::string working_dir) override;
  HostOpResult git_remote_remove(std::string working_dir, std::string name) override;
  HostOpResult git_remote_rename(std::string working_dir, std::string old_name,
                                 std::string new_name) override;
  HostOpResult git_remote_set_url(std::string working_dir, std::string name, std::string url) override;
  HostOpResult git_publish_branch(std::string working_dir, std::string remote) override;
  HostOpResult git_checkout_commit(std::string working_dir, std::string hash) override;
  HostOpResult git_diff_refs_files(std::string working_dir, std::string ref_a, std::string ref_b) override;
  HostOpResult git_diff_refs_contents(std::string working_dir, std::string ref_a, std::string ref_b,
                                      std::string file_path) override;
  HostOpResult git_diff_refs_patch(std::string working_dir, std::string ref_a, std::string ref_b,
                                   std::string file_path) override;
  HostOpResult git_log(std::string working_dir, std::optional<std::string> ref_name,
                       bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                       std::optional<std::string> search) override;
  HostOpResult git_merge(std::string working_dir, std::string branch, bool no_ff) override;
  HostOpResult git_merge_continue(std::string working_dir) override;
  HostOpResult git_merge_preflight(std::string working_dir, std::string source_branch,
                                   std::string source_dir) override;
  HostOpResult git_conflict_contents(std::string working_dir, std::string file_path,
                                     std::optional<git::ConflictVersions> original) override;
  HostOpResult git_rebase_continue(std::string working_dir) override;
  HostOpResult git_cherry_pick_continue(std::string working_dir) override;
  HostOpResult git_cherry_pick_abort(std::string working_dir) override;
  HostOpResult git_cherry_pick_skip(std::string working_dir) override;
  HostOpResult git_pull(std::string working_dir, bool rebase, bool autostash,
                        std::optional<std::string> remote, std::optional<std::string> branch) override;
  HostOpResult git_push(std::string working_dir, bool force_with_lease,
                        std::optional<std::string> force_with_lease_expected_sha) override;
  HostOpResult git_fetch(std::string working_dir, std::optional<std::string> remote, bool prune,
                         bool all_remotes) override;
  HostFetchResult git_fetch_background(std::string working_dir, std::optional<std::string> remote, bool prune,
                                       bool all_remotes) override;
  HostOpResult read_file_preview(std::string path) override;
  HostOpResult read_file_content(std::string path) override;
  HostOpResult get_agents(std::filesystem::path storage_dir) override;

  HostOpResult schedule_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  HostOpResult assistant_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  HostOpResult agent_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  HostOpResult project_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  HostOpResult terminal_preset_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  HostOpResult plugins_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  /// "trigger_app_update is not supported on this host": a host that can
  /// update itself overrides it.
  HostOpResult trigger_app_update(AppContext& ctx, bool force) override;
  HostOpResult editor_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<lsp::LspService> lsp_handle() override { return lsp_; }
  HostOpResult lsp_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<tasks::TaskRunner> task_runner_handle() override { return task_runner_; }
  HostOpResult task_runner_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;
  std::shared_ptr<debug::DebugService> debug_handle() override { return debug_; }
  HostOpResult debug_control(AppContext& ctx, std::string subtype, core::JsonValue params) override;

  core::Runtime& runtime() const { return *runtime_; }

 private:
  core::Runtime* runtime_;
  std::shared_ptr<git::FetchGate> fetch_gate_;
  std::shared_ptr<const adapters::HarnessRegistry> harnesses_;
  std::shared_ptr<tasks::TaskRunner> task_runner_;
  std::shared_ptr<debug::DebugService> debug_;
  std::shared_ptr<lsp::LspService> lsp_;
};

}  // namespace tavrin::engine::host_ops
