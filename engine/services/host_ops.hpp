#pragma once

// The engine's host operations: what remote users reach on this machine over
// the relay (git, folders, and later agents, schedules, terminals, editors
// and the developer services). The git host-control dispatcher decodes each
// request's parameters into the typed arguments below, `working_dir` first
// for git operations, and builds the reply from the outcome. The desktop and
// the daemon each implement it; the same request gives the same outcome on
// both.
//
// Operations block (git runs as child processes on the runtime's blocking
// pool); callers on the network side run them through the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::engine::services {

/// Success without data (none), success with a JSON value, or an error text.
using HostOpResult = Result<std::optional<core::JsonValue>, std::string>;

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
};

}  // namespace tavrin::engine::services
