#pragma once

// A pull request's (or merge request's) head fetched from the forge's remote
// into the private ref "refs/tavrin/pr/{number}", and a worktree whose branch
// starts there. The worktree metadata remembers which pull request a branch
// belongs to, so asking again reuses the worktree and asking for another pull
// request on the same branch is refused.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/pr_worktree.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git::worktrees {

/// A fetched pull-request head.
struct FetchedPrHead {
  std::string local_ref;  ///< "refs/tavrin/pr/{number}"
  std::string head_sha;

  static constexpr std::string_view record_name = "FetchedPrHead";
  static void fields(auto& f, auto& self) {
    f.field("local_ref", self.local_ref);
    f.field("head_sha", self.head_sha);
  }
  friend bool operator==(const FetchedPrHead&, const FetchedPrHead&) = default;
};

/// Fetches request `number`'s head from `remote` (GitHub's "refs/pull/{}/head"
/// or GitLab's "refs/merge-requests/{}/head") over its private ref, as an
/// explicit network operation. Errors: "invalid remote: {quoted}", those of
/// `ensure_remote_exists`, "git fetch failed: {}".
Result<void, GitError> fetch_pr_head(const std::filesystem::path& dir, std::string_view remote,
                                     std::uint64_t number, bool gitlab,
                                     const std::shared_ptr<FetchGate>& gate);

/// The commit `ref` names in `dir`; none when it names none. Errors: "invalid
/// ref: {quoted}" (nothing runs), "git rev-parse failed for {quoted}: {}".
Result<std::optional<std::string>, GitError> rev_parse_commit(const std::filesystem::path& dir,
                                                              std::string_view ref);

/// `fetch_pr_head`, then the commit its private ref names. Extra error:
/// "fetched pull request ref does not resolve: {}".
Result<FetchedPrHead, GitError> pr_fetch_head(const std::filesystem::path& dir, std::string_view remote,
                                              std::uint64_t number, bool gitlab,
                                              const std::shared_ptr<FetchGate>& gate);

/// The worktree of a pull request: a reusable one at the path on the branch,
/// else one added after fetching the head (on the existing branch when it is
/// already at the head and checked out nowhere, else on the branch created
/// from the head), checked against the head and linked in the metadata.
/// Errors: "pull request number must be positive", "worktree path is empty",
/// "branch name is empty", the checks of branch, base branch and URL, "worktree
/// path and branch are already linked to pull request {}; requested pull
/// request {}", the fetch's and `add_worktree`'s errors, "a worktree already
/// exists at {} on branch {} and is not linked to pull request {}" / "... and
/// does not match pull request {}".
Result<WorktreeInfo, GitError> worktree_add_from_pr(const git::worktrees::PrWorktreeRequest& request,
                                                    const std::shared_ptr<FetchGate>& gate);

/// Whether the request's branch is free for its pull request: true when the
/// metadata already links it to this very request, false when it links
/// nothing. Error: the "already linked" text when it links another.
Result<bool, GitError> ensure_worktree_pr_link_free(const git::worktrees::PrWorktreeRequest& request);

}  // namespace tavrin::engine::git::worktrees
