#include "engine/host_ops/engine_host_ops.hpp"

#include "engine/host_ops/control_ops.hpp"
#include "engine/host_ops/file_reads.hpp"
#include "engine/host_ops/folder_ops.hpp"
#include "engine/host_ops/git_branch_ops.hpp"
#include "engine/host_ops/git_cli_ops.hpp"
#include "engine/host_ops/git_commit_ops.hpp"
#include "engine/host_ops/git_history_ops.hpp"
#include "engine/host_ops/git_index_ops.hpp"
#include "engine/host_ops/git_merge_ops.hpp"
#include "engine/host_ops/git_ref_diff_ops.hpp"
#include "engine/host_ops/git_remote_ops.hpp"
#include "engine/host_ops/git_stash_ops.hpp"
#include "engine/host_ops/git_sync_ops.hpp"
#include "engine/host_ops/git_worktree_ops.hpp"
#include "engine/host_ops/terminal_preset_control.hpp"

namespace tavrin::engine::host_ops {

EngineHostOps::EngineHostOps(core::Runtime& runtime, std::shared_ptr<git::FetchGate> fetch_gate,
                             std::shared_ptr<const adapters::HarnessRegistry> harnesses)
    : runtime_(&runtime), fetch_gate_(std::move(fetch_gate)), harnesses_(std::move(harnesses)) {}

EngineHostOps::EngineHostOps(core::Runtime& runtime, std::shared_ptr<git::FetchGate> fetch_gate,
                             std::shared_ptr<const adapters::HarnessRegistry> harnesses,
                             std::shared_ptr<tasks::TaskRunner> task_runner,
                             std::shared_ptr<debug::DebugService> debug, std::shared_ptr<lsp::LspService> lsp)
    : runtime_(&runtime),
      fetch_gate_(std::move(fetch_gate)),
      harnesses_(std::move(harnesses)),
      task_runner_(std::move(task_runner)),
      debug_(std::move(debug)),
      lsp_(std::move(lsp)) {}

HostOpResult EngineHostOps::request_git_status(std::string working_dir) {
  return host_ops::request_git_status(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_stage_files(std::string working_dir, std::vector<std::string> files) {
  return host_ops::git_stage_files(*runtime_, std::move(working_dir), std::move(files));
}

HostOpResult EngineHostOps::git_commit(std::string working_dir, std::string message,
                                       std::vector<std::string> files, bool amend) {
  return host_ops::git_commit(*runtime_, std::move(working_dir), std::move(message), std::move(files), amend);
}

HostOpResult EngineHostOps::git_branches(std::string working_dir) {
  return host_ops::git_branches(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_branches_all(std::string working_dir) {
  return host_ops::git_branches_all(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_file_diff(std::string working_dir, std::string file_path, bool staged) {
  return host_ops::git_file_diff(*runtime_, std::move(working_dir), std::move(file_path), staged);
}

HostOpResult EngineHostOps::git_apply_hunk(std::string working_dir, std::string file_path,
                                           std::string hunk_raw, std::string mode) {
  return host_ops::git_apply_hunk(*runtime_, std::move(working_dir), std::move(file_path),
                                  std::move(hunk_raw), std::move(mode));
}

HostOpResult EngineHostOps::git_merge_base(std::string working_dir, std::string ref_a, std::string ref_b) {
  return host_ops::git_merge_base(*runtime_, std::move(working_dir), std::move(ref_a), std::move(ref_b));
}

HostOpResult EngineHostOps::git_worktree_add(std::string working_dir, std::string path, std::string branch,
                                             bool new_branch, std::optional<std::string> base_ref,
                                             bool force) {
  return host_ops::git_worktree_add(*runtime_, std::move(working_dir), std::move(path), std::move(branch),
                                    new_branch, std::move(base_ref), force);
}

HostOpResult EngineHostOps::git_merge_abort(std::string working_dir) {
  return host_ops::git_merge_abort(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_merge_local(std::string working_dir, std::string source_branch,
                                            std::string expected_dest_branch, std::string expected_dest_head,
                                            std::string expected_source_head) {
  return host_ops::git_merge_local(*runtime_, std::move(working_dir), std::move(source_branch),
                                   std::move(expected_dest_branch), std::move(expected_dest_head),
                                   std::move(expected_source_head));
}

HostOpResult EngineHostOps::git_rebase(std::string working_dir, std::string onto, bool autostash) {
  return host_ops::git_rebase(*runtime_, std::move(working_dir), std::move(onto), autostash);
}

HostOpResult EngineHostOps::git_rebase_abort(std::string working_dir) {
  return host_ops::git_rebase_abort(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_rebase_skip(std::string working_dir) {
  return host_ops::git_rebase_skip(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_checkout_side(std::string working_dir, std::vector<std::string> files,
                                              std::string side) {
  return host_ops::git_checkout_side(*runtime_, std::move(working_dir), std::move(files), std::move(side));
}

HostOpResult EngineHostOps::git_stash_push(std::string working_dir, std::optional<std::string> message,
                                           bool include_untracked) {
  return host_ops::git_stash_push(*runtime_, std::move(working_dir), std::move(message), include_untracked);
}

HostOpResult EngineHostOps::git_stash_list(std::string working_dir) {
  return host_ops::git_stash_list(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_stash_show(std::string working_dir, std::uint64_t index) {
  return host_ops::git_stash_show(*runtime_, std::move(working_dir), index);
}

HostOpResult EngineHostOps::git_stash_pop(std::string working_dir, std::uint64_t index) {
  return host_ops::git_stash_pop(*runtime_, std::move(working_dir), index);
}

HostOpResult EngineHostOps::git_stash_apply(std::string working_dir, std::uint64_t index) {
  return host_ops::git_stash_apply(*runtime_, std::move(working_dir), index);
}

HostOpResult EngineHostOps::git_stash_drop(std::string working_dir, std::uint64_t index) {
  return host_ops::git_stash_drop(*runtime_, std::move(working_dir), index);
}

HostOpResult EngineHostOps::git_commit_show(std::string working_dir, std::string hash) {
  return host_ops::git_commit_show(*runtime_, std::move(working_dir), std::move(hash));
}

HostOpResult EngineHostOps::git_remote_list(std::string working_dir) {
  return host_ops::git_remote_list(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_remote_add(std::string working_dir, std::string name, std::string url) {
  return host_ops::git_remote_add(*runtime_, std::move(working_dir), std::move(name), std::move(url));
}

HostOpResult EngineHostOps::git_branch_create(std::string working_dir, std::string name,
                                              std::optional<std::string> start_point, bool checkout) {
  return host_ops::git_branch_create(*runtime_, std::move(working_dir), std::move(name),
                                     std::move(start_point), checkout);
}

HostOpResult EngineHostOps::git_branch_rename(std::string working_dir, std::optional<std::string> old_name,
                                              std::string new_name) {
  return host_ops::git_branch_rename(*runtime_, std::move(working_dir), std::move(old_name),
                                     std::move(new_name));
}

HostOpResult EngineHostOps::git_branch_delete(std::string working_dir, std::string name, bool force) {
  return host_ops::git_branch_delete(*runtime_, std::move(working_dir), std::move(name), force);
}

HostOpResult EngineHostOps::git_reset_to(std::string working_dir, std::string hash, std::string mode) {
  return host_ops::git_reset_to(*runtime_, std::move(working_dir), std::move(hash), std::move(mode));
}

HostOpResult EngineHostOps::git_cherry_pick(std::string working_dir, std::string hash) {
  return host_ops::git_cherry_pick(*runtime_, std::move(working_dir), std::move(hash));
}

HostOpResult EngineHostOps::git_revert(std::string working_dir, std::string hash,
                                       std::optional<std::uint32_t> mainline) {
  return host_ops::git_revert(*runtime_, std::move(working_dir), std::move(hash), mainline);
}

HostOpResult EngineHostOps::git_tag_create(std::string working_dir, std::string name, std::string hash,
                                           std::optional<std::string> message, bool annotated) {
  return host_ops::git_tag_create(*runtime_, std::move(working_dir), std::move(name), std::move(hash),
                                  std::move(message), annotated);
}

HostOpResult EngineHostOps::git_tag_delete(std::string working_dir, std::string name) {
  return host_ops::git_tag_delete(*runtime_, std::move(working_dir), std::move(name));
}

HostOpResult EngineHostOps::git_push_tag(std::string working_dir, std::string remote, std::string name) {
  return host_ops::git_push_tag(*runtime_, fetch_gate_, std::move(working_dir), std::move(remote),
                                std::move(name));
}

HostOpResult EngineHostOps::git_file_log(std::string working_dir, std::string file_path, std::uint32_t skip,
                                         std::uint32_t limit) {
  return host_ops::git_file_log(*runtime_, std::move(working_dir), std::move(file_path), skip, limit);
}

HostOpResult EngineHostOps::git_check_cli() {
  return host_ops::git_check_cli(*runtime_);
}

HostOpResult EngineHostOps::browse_directory(std::string path, bool show_hidden) {
  return host_ops::browse_directory(*runtime_, std::move(path), show_hidden);
}

HostOpResult EngineHostOps::create_directory(std::string path) {
  return host_ops::create_directory(*runtime_, std::move(path));
}

HostOpResult EngineHostOps::git_unstage_files(std::string working_dir, std::vector<std::string> files) {
  return host_ops::git_unstage_files(*runtime_, std::move(working_dir), std::move(files));
}

HostOpResult EngineHostOps::git_discard_files(std::string working_dir, std::vector<std::string> files) {
  return host_ops::git_discard_files(*runtime_, std::move(working_dir), std::move(files));
}

HostOpResult EngineHostOps::git_diff_contents(std::string working_dir, std::string file_path, bool staged,
                                              std::optional<std::string> base) {
  return host_ops::git_diff_contents(*runtime_, std::move(working_dir), std::move(file_path), staged,
                                     std::move(base));
}

HostOpResult EngineHostOps::git_branch_inventory(std::string working_dir) {
  return host_ops::git_branch_inventory(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_switch_branch(std::string working_dir, std::string branch) {
  return host_ops::git_switch_branch(*runtime_, std::move(working_dir), std::move(branch));
}

HostOpResult EngineHostOps::git_detect_branch(std::string working_dir) {
  return host_ops::git_detect_branch(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_worktree_list(std::string working_dir) {
  return host_ops::git_worktree_list(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_worktree_add_from_pr(git::worktrees::PrWorktreeRequest request) {
  return host_ops::git_worktree_add_from_pr(*runtime_, fetch_gate_, std::move(request));
}

HostOpResult EngineHostOps::git_pr_fetch_head(std::string working_dir, std::string remote, bool gitlab,
                                              std::uint64_t number) {
  return host_ops::git_pr_fetch_head(*runtime_, fetch_gate_, std::move(working_dir), std::move(remote),
                                     gitlab, number);
}

HostRemovalResult EngineHostOps::git_worktree_remove(std::string working_dir, std::string worktree_path,
                                                     bool force, bool delete_branch) {
  return host_ops::git_worktree_remove(*runtime_, std::move(working_dir), std::move(worktree_path), force,
                                       delete_branch);
}

HostOpResult EngineHostOps::git_auto_create_worktree(std::string working_dir) {
  return host_ops::git_auto_create_worktree(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_remote_remove(std::string working_dir, std::string name) {
  return host_ops::git_remote_remove(*runtime_, std::move(working_dir), std::move(name));
}

HostOpResult EngineHostOps::git_remote_rename(std::string working_dir, std::string old_name,
                                              std::string new_name) {
  return host_ops::git_remote_rename(*runtime_, std::move(working_dir), std::move(old_name),
                                     std::move(new_name));
}

HostOpResult EngineHostOps::git_remote_set_url(std::string working_dir, std::string name, std::string url) {
  return host_ops::git_remote_set_url(*runtime_, std::move(working_dir), std::move(name), std::move(url));
}

HostOpResult EngineHostOps::git_publish_branch(std::string working_dir, std::string remote) {
  return host_ops::git_publish_branch(*runtime_, fetch_gate_, std::move(working_dir), std::move(remote));
}

HostOpResult EngineHostOps::git_checkout_commit(std::string working_dir, std::string hash) {
  return host_ops::git_checkout_commit(*runtime_, std::move(working_dir), std::move(hash));
}

HostOpResult EngineHostOps::git_diff_refs_files(std::string working_dir, std::string ref_a,
                                                std::string ref_b) {
  return host_ops::git_diff_refs_files(*runtime_, std::move(working_dir), std::move(ref_a), std::move(ref_b));
}

HostOpResult EngineHostOps::git_diff_refs_contents(std::string working_dir, std::string ref_a,
                                                   std::string ref_b, std::string file_path) {
  return host_ops::git_diff_refs_contents(*runtime_, std::move(working_dir), std::move(ref_a),
                                          std::move(ref_b), std::move(file_path));
}

HostOpResult EngineHostOps::git_diff_refs_patch(std::string working_dir, std::string ref_a, std::string ref_b,
                                                std::string file_path) {
  return host_ops::git_diff_refs_patch(*runtime_, std::move(working_dir), std::move(ref_a), std::move(ref_b),
                                       std::move(file_path));
}

HostOpResult EngineHostOps::git_log(std::string working_dir, std::optional<std::string> ref_name,
                                    bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                                    std::optional<std::string> search) {
  return host_ops::git_log(*runtime_, std::move(working_dir), std::move(ref_name), include_all_branches, skip,
                           limit, std::move(search));
}

HostOpResult EngineHostOps::git_merge(std::string working_dir, std::string branch, bool no_ff) {
  return host_ops::git_merge(*runtime_, std::move(working_dir), std::move(branch), no_ff);
}

HostOpResult EngineHostOps::git_merge_continue(std::string working_dir) {
  return host_ops::git_merge_continue(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_merge_preflight(std::string working_dir, std::string source_branch,
                                                std::string source_dir) {
  return host_ops::git_merge_preflight(*runtime_, std::move(working_dir), std::move(source_branch),
                                       std::move(source_dir));
}

HostOpResult EngineHostOps::git_conflict_contents(std::string working_dir, std::string file_path,
                                                  std::optional<git::ConflictVersions> original) {
  return host_ops::git_conflict_contents(*runtime_, std::move(working_dir), std::move(file_path),
                                         std::move(original));
}

HostOpResult EngineHostOps::git_rebase_continue(std::string working_dir) {
  return host_ops::git_rebase_continue(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_cherry_pick_continue(std::string working_dir) {
  return host_ops::git_cherry_pick_continue(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_cherry_pick_abort(std::string working_dir) {
  return host_ops::git_cherry_pick_abort(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_cherry_pick_skip(std::string working_dir) {
  return host_ops::git_cherry_pick_skip(*runtime_, std::move(working_dir));
}

HostOpResult EngineHostOps::git_pull(std::string working_dir, bool rebase, bool autostash,
                                     std::optional<std::string> remote, std::optional<std::string> branch) {
  return host_ops::git_pull(*runtime_, fetch_gate_, std::move(working_dir), rebase, autostash,
                            std::move(remote), std::move(branch));
}

HostOpResult EngineHostOps::git_push(std::string working_dir, bool force_with_lease,
                                     std::optional<std::string> force_with_lease_expected_sha) {
  return host_ops::git_push(*runtime_, fetch_gate_, std::move(working_dir), force_with_lease,
                            std::move(force_with_lease_expected_sha));
}

HostOpResult EngineHostOps::git_fetch(std::string working_dir, std::optional<std::string> remote, bool prune,
                                      bool all_remotes) {
  return host_ops::git_fetch(*runtime_, fetch_gate_, std::move(working_dir), std::move(remote), prune,
                             all_remotes);
}

HostFetchResult EngineHostOps::git_fetch_background(std::string working_dir,
                                                    std::optional<std::string> remote, bool prune,
                                                    bool all_remotes) {
  return host_ops::git_fetch_background(*runtime_, fetch_gate_, std::move(working_dir), std::move(remote),
                                        prune, all_remotes);
}

HostOpResult EngineHostOps::read_file_preview(std::string path) {
  return host_ops::read_file_preview(*runtime_, std::move(path));
}

HostOpResult EngineHostOps::read_file_content(std::string path) {
  return host_ops::read_file_content(*runtime_, std::move(path));
}

HostOpResult EngineHostOps::get_agents(std::filesystem::path storage_dir) {
  return host_ops::get_agents(storage_dir, harnesses_.get());
}

HostOpResult EngineHostOps::schedule_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::schedule_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::assistant_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::assistant_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::agent_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::agent_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::project_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::project_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::terminal_preset_control(AppContext& ctx, std::string subtype,
                                                    core::JsonValue params) {
  return host_ops::terminal_preset_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::plugins_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::plugins_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::editor_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::editor_control(ctx, subtype, *params);
}

HostOpResult EngineHostOps::lsp_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::lsp_control(ctx, subtype, *params, lsp_);
}

HostOpResult EngineHostOps::task_runner_control(AppContext& ctx, std::string subtype,
                                                core::JsonValue params) {
  return host_ops::task_runner_control(ctx, subtype, *params, task_runner_);
}

HostOpResult EngineHostOps::debug_control(AppContext& ctx, std::string subtype, core::JsonValue params) {
  return host_ops::debug_control(ctx, subtype, *params, debug_);
}

HostOpResult EngineHostOps::trigger_app_update(AppContext& /*ctx*/, bool /*force*/) {
  return unexpected(std::string("trigger_app_update is not supported on this host"));
}

}  // namespace tavrin::engine::host_ops
