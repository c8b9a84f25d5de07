#pragma once

// The engine's host operations: what remote users reach on this machine over
// the relay (git, folders, and later agents, schedules, terminals, editors
// and the developer services). The git host-control dispatcher decodes each
// request's parameters into the typed arguments below, `working_dir` first
// for git operations, and builds the reply from the outcome. `EngineHostOps`
// implements it for every host, so the same request gives the same outcome
// on the desktop and in the daemon.
//
// Operations block (git runs as child processes on the runtime's blocking
// pool); callers on the network side run them through the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "engine/git/conflicts.hpp"
#include "engine/git/network.hpp"
#include "engine/git/worktrees/pr_worktree.hpp"

namespace tavrin::engine {
class AppContext;
namespace debug {
class DebugService;
}
namespace lsp {
class LspService;
}
namespace tasks {
class TaskRunner;
}
}  // namespace tavrin::engine

namespace tavrin::engine::host_ops {

/// Success without data (none), success with a JSON value, or an error text.
using HostOpResult = Result<std::optional<core::JsonValue>, std::string>;
/// The background fetch's outcome (ran, or skipped and why), or an error text.
using HostFetchResult = Result<git::BackgroundFetchOutcome, std::string>;
/// A worktree removal: on success the failure of the branch deletion that
/// followed it, if any; or the error text of the removal.
using HostRemovalResult = Result<std::optional<std::string>, std::string>;

class HostOps {
 public:
  virtual ~HostOps() = default;

  // ---- git: status, index and commits ----
  virtual HostOpResult request_git_status(std::string working_dir) = 0;
  virtual HostOpResult git_stage_files(std::string working_dir, std::vector<std::string> files) = 0;
  virtual HostOpResult git_commit(std::string working_dir, std::string message,
                                  std::vector<std::string> files, bool amend) = 0;
  virtual HostOpResult git_branches(std::string working_dir) = 0;
  virtual HostOpResult git_branches_all(std::string working_dir) = 0;
  virtual HostOpResult git_file_diff(std::string working_dir, std::string file_path, bool staged) = 0;
  virtual HostOpResult git_apply_hunk(std::string working_dir, std::string file_path, std::string hunk_raw,
                                      std::string mode) = 0;
  virtual HostOpResult git_merge_base(std::string working_dir, std::string ref_a, std::string ref_b) = 0;
  virtual HostOpResult git_worktree_add(std::string working_dir, std::string path, std::string branch,
                                        bool new_branch, std::optional<std::string> base_ref, bool force) = 0;
  // ---- git: merges, rebases and conflicts ----
  virtual HostOpResult git_merge_abort(std::string working_dir) = 0;
  virtual HostOpResult git_merge_local(std::string working_dir, std::string source_branch,
                                       std::string expected_dest_branch, std::string expected_dest_head,
                                       std::string expected_source_head) = 0;
  virtual HostOpResult git_rebase(std::string working_dir, std::string onto, bool autostash) = 0;
  virtual HostOpResult git_rebase_abort(std::string working_dir) = 0;
  virtual HostOpResult git_rebase_skip(std::string working_dir) = 0;
  virtual HostOpResult git_checkout_side(std::string working_dir, std::vector<std::string> files,
                                         std::string side) = 0;
  // ---- git: stashes ----
  virtual HostOpResult git_stash_push(std::string working_dir, std::optional<std::string> message,
                                      bool include_untracked) = 0;
  virtual HostOpResult git_stash_list(std::string working_dir) = 0;
  virtual HostOpResult git_stash_show(std::string working_dir, std::uint64_t index) = 0;
  virtual HostOpResult git_stash_pop(std::string working_dir, std::uint64_t index) = 0;
  virtual HostOpResult git_stash_apply(std::string working_dir, std::uint64_t index) = 0;
  virtual HostOpResult git_stash_drop(std::string working_dir, std::uint64_t index) = 0;
  // ---- git: history, remotes, branches and tags ----
  virtual HostOpResult git_commit_show(std::string working_dir, std::string hash) = 0;
  virtual HostOpResult git_remote_list(std::string working_dir) = 0;
  virtual HostOpResult git_remote_add(std::string working_dir, std::string name, std::string url) = 0;
  virtual HostOpResult git_branch_create(std::string working_dir, std::string name,
                                         std::optional<std::string> start_point, bool checkout) = 0;
  virtual HostOpResult git_branch_rename(std::string working_dir, std::optional<std::string> old_name,
                                         std::string new_name) = 0;
  virtual HostOpResult git_branch_delete(std::string working_dir, std::string name, bool force) = 0;
  virtual HostOpResult git_reset_to(std::string working_dir, std::string hash, std::string mode) = 0;
  virtual HostOpResult git_cherry_pick(std::string working_dir, std::string hash) = 0;
  virtual HostOpResult git_revert(std::string working_dir, std::string hash,
                                  std::optional<std::uint32_t> mainline) = 0;
  virtual HostOpResult git_tag_create(std::string working_dir, std::string name, std::string hash,
                                      std::optional<std::string> message, bool annotated) = 0;
  virtual HostOpResult git_tag_delete(std::string working_dir, std::string name) = 0;
  virtual HostOpResult git_push_tag(std::string working_dir, std::string remote, std::string name) = 0;
  virtual HostOpResult git_file_log(std::string working_dir, std::string file_path, std::uint32_t skip,
                                    std::uint32_t limit) = 0;
  /// Takes no working directory.
  virtual HostOpResult git_check_cli() = 0;
  // ---- folders ----
  virtual HostOpResult browse_directory(std::string path, bool show_hidden) = 0;
  virtual HostOpResult create_directory(std::string path) = 0;

  // ---- git: index and working tree ----
  virtual HostOpResult git_unstage_files(std::string working_dir, std::vector<std::string> files) = 0;
  virtual HostOpResult git_discard_files(std::string working_dir, std::vector<std::string> files) = 0;
  virtual HostOpResult git_diff_contents(std::string working_dir, std::string file_path, bool staged,
                                         std::optional<std::string> base) = 0;
  // ---- git: branches, remotes and worktrees ----
  virtual HostOpResult git_branch_inventory(std::string working_dir) = 0;
  virtual HostOpResult git_switch_branch(std::string working_dir, std::string branch) = 0;
  virtual HostOpResult git_detect_branch(std::string working_dir) = 0;
  virtual HostOpResult git_worktree_list(std::string working_dir) = 0;
  virtual HostOpResult git_worktree_add_from_pr(git::worktrees::PrWorktreeRequest request) = 0;
  /// `remote` and `gitlab` come from the forge's fetch target.
  virtual HostOpResult git_pr_fetch_head(std::string working_dir, std::string remote, bool gitlab,
                                         std::uint64_t number) = 0;
  virtual HostRemovalResult git_worktree_remove(std::string working_dir, std::string worktree_path,
                                                bool force, bool delete_branch) = 0;
  virtual HostOpResult git_auto_create_worktree(std::string working_dir) = 0;
  virtual HostOpResult git_remote_remove(std::string working_dir, std::string name) = 0;
  virtual HostOpResult git_remote_rename(std::string working_dir, std::string old_name,
                                         std::string new_name) = 0;
  virtual HostOpResult git_remote_set_url(std::string working_dir, std::string name, std::string url) = 0;
  virtual HostOpResult git_publish_branch(std::string working_dir, std::string remote) = 0;
  virtual HostOpResult git_checkout_commit(std::string working_dir, std::string hash) = 0;
  // ---- git: comparing refs and history ----
  virtual HostOpResult git_diff_refs_files(std::string working_dir, std::string ref_a, std::string ref_b) = 0;
  virtual HostOpResult git_diff_refs_contents(std::string working_dir, std::string ref_a, std::string ref_b,
                                              std::string file_path) = 0;
  virtual HostOpResult git_diff_refs_patch(std::string working_dir, std::string ref_a, std::string ref_b,
                                           std::string file_path) = 0;
  virtual HostOpResult git_log(std::string working_dir, std::optional<std::string> ref_name,
                               bool include_all_branches, std::uint32_t skip, std::uint32_t limit,
                               std::optional<std::string> search) = 0;
  // ---- git: merges, conflicts and sequencer steps ----
  virtual HostOpResult git_merge(std::string working_dir, std::string branch, bool no_ff) = 0;
  virtual HostOpResult git_merge_continue(std::string working_dir) = 0;
  virtual HostOpResult git_merge_preflight(std::string working_dir, std::string source_branch,
                                           std::string source_dir) = 0;
  virtual HostOpResult git_conflict_contents(std::string working_dir, std::string file_path,
                                             std::optional<git::ConflictVersions> original) = 0;
  virtual HostOpResult git_rebase_continue(std::string working_dir) = 0;
  virtual HostOpResult git_cherry_pick_continue(std::string working_dir) = 0;
  virtual HostOpResult git_cherry_pick_abort(std::string working_dir) = 0;
  virtual HostOpResult git_cherry_pick_skip(std::string working_dir) = 0;
  // ---- git: remotes in motion ----
  virtual HostOpResult git_pull(std::string working_dir, bool rebase, bool autostash,
                                std::optional<std::string> remote, std::optional<std::string> branch) = 0;
  virtual HostOpResult git_push(std::string working_dir, bool force_with_lease,
                                std::optional<std::string> force_with_lease_expected_sha) = 0;
  virtual HostOpResult git_fetch(std::string working_dir, std::optional<std::string> remote, bool prune,
                                 bool all_remotes) = 0;
  virtual HostFetchResult git_fetch_background(std::string working_dir, std::optional<std::string> remote,
                                               bool prune, bool all_remotes) = 0;
  // ---- files ----
  virtual HostOpResult read_file_preview(std::string path) = 0;
  virtual HostOpResult read_file_content(std::string path) = 0;
  /// Runs on the caller's thread.
  virtual HostOpResult get_agents(std::filesystem::path storage_dir) = 0;

  // ---- control families: the engine context, the request subtype and its parameters ----
  virtual HostOpResult schedule_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  virtual HostOpResult assistant_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  virtual HostOpResult agent_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  virtual HostOpResult project_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  /// The error text is the compact JSON of a control error {"code","message"}.
  virtual HostOpResult terminal_preset_control(AppContext& ctx, std::string subtype,
                                               core::JsonValue params) = 0;
  virtual HostOpResult plugins_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  virtual HostOpResult trigger_app_update(AppContext& ctx, bool force) = 0;
  virtual HostOpResult editor_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  // ---- developer services ----
  /// The language-server service, when the host has one; never blocks.
  virtual std::shared_ptr<lsp::LspService> lsp_handle() = 0;
  virtual HostOpResult lsp_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  /// Never blocks.
  virtual std::shared_ptr<tasks::TaskRunner> task_runner_handle() = 0;
  virtual HostOpResult task_runner_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
  /// The debug service, when the host has one; never blocks.
  virtual std::shared_ptr<debug::DebugService> debug_handle() = 0;
  virtual HostOpResult debug_control(AppContext& ctx, std::string subtype, core::JsonValue params) = 0;
};

}  // namespace tavrin::engine::host_ops
