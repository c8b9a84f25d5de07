#pragma once

// git's porcelain worktree listing read into records. The listing with the
// stored per-branch metadata is built on top of this by the worktree layer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::worktrees {

/// One listed worktree.
struct WorktreeInfo {
  std::string path;  ///< as git prints it after "worktree "
  std::optional<std::string> head;
  std::optional<std::string> branch;  ///< short name under refs/heads/, else the ref as printed
  bool is_bare = false;
  bool is_detached = false;
  bool is_main = false;  ///< the first record of the listing
  bool locked = false;
  std::optional<std::string> locked_reason;
  bool prunable = false;
  std::optional<std::string> prunable_reason;
  std::optional<std::string> base_ref;     ///< never set by the parser
  std::optional<std::uint64_t> pr_number;  ///< never set by the parser
  std::optional<std::string> pr_url;       ///< never set by the parser

  static constexpr std::string_view record_name = "WorktreeInfo";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("head", self.head);
    f.field("branch", self.branch);
    f.field("is_bare", self.is_bare);
    f.field("is_detached", self.is_detached);
    f.field("is_main", self.is_main);
    f.field("locked", self.locked);
    f.field("locked_reason", self.locked_reason);
    f.field("prunable", self.prunable);
    f.field("prunable_reason", self.prunable_reason);
    f.field("base_ref", self.base_ref);
    f.field("pr_number", self.pr_number);
    f.field("pr_url", self.pr_url);
  }
  friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

/// Reads "worktree list --porcelain" output, line or NUL separated, in
/// listing order. Never fails; unknown lines are ignored.
std::vector<WorktreeInfo> parse_worktree_list_porcelain(std::string_view text);

/// The parsed listing of the repository at `dir`, without stored metadata.
/// Outside a repository (or a working tree) the list is empty. Error: "git
/// worktree list failed: {}" with git's untrimmed standard error or the start error.
Result<std::vector<WorktreeInfo>, GitError> list_worktrees_plain_blocking(const std::filesystem::path& dir);

/// The listing of `dir` with each branch's stored metadata from
/// tavrin-worktrees.json. A branch without a stored entry takes its base ref
/// from its reflog, which is then stored so the reflog is read once. Errors
/// as `list_worktrees_plain_blocking`.
Result<std::vector<WorktreeInfo>, GitError> list_worktrees_blocking(const std::filesystem::path& dir);

/// The ref `branch` was last created from, as its reflog's newest "branch:
/// Created from " line says; none when git fails or no such line names one.
std::optional<std::string> read_branch_created_from(const std::filesystem::path& dir,
                                                    std::string_view branch);

}  // namespace tavrin::engine::git::worktrees
