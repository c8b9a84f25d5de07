#include "engine/git/worktrees/pr_head.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/remote_helpers.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_add.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

// The head must be the one just fetched: a worktree found at the path on the
// branch that holds something else belongs to someone else.
Result<void, GitError> check_pr_worktree_head(const PrWorktreeRequest& request,
                                              const WorktreeInfo& worktree) {
  if (TAVRIN_TRY_VALUE(ensure_worktree_pr_link_free(request))) return {};
  auto fetched = TAVRIN_TRY_VALUE(rev_parse_commit(request.repo_path, pr_tracking_ref(request.number)));
  if (!fetched) {
    return unexpected(GitError(
        fmt::format("a worktree already exists at {} on branch {} and is not linked to pull request {}",
                    worktree.path, request.branch, request.number)));
  }
  auto head = TAVRIN_TRY_VALUE(rev_parse_commit(worktree.path, "HEAD"));
  if (!head || *head != *fetched) {
    return unexpected(GitError(
        fmt::format("a worktree already exists at {} on branch {} and does not match pull request {}",
                    worktree.path, request.branch, request.number)));
  }
  return {};
}

Result<WorktreeInfo, GitError> link(const PrWorktreeRequest& request, const WorktreeInfo& worktree) {
  TAVRIN_TRY(check_pr_worktree_head(request, worktree));
  return git::worktrees::record_pr_worktree_meta(request, worktree);
}

}  // namespace

Result<void, GitError> fetch_pr_head(const fs::path& dir, std::string_view remote, std::uint64_t number,
                                     bool gitlab, const std::shared_ptr<FetchGate>& gate) {
  std::string_view name = core::trim(remote);
  if (!is_safe_user_ref(name))
    return unexpected(GitError("invalid remote: " + core::rust_debug_string(name)));
  TAVRIN_TRY(ensure_remote_exists(dir, name));
  std::string source =
      gitlab ? fmt::format("refs/merge-requests/{}/head", number) : fmt::format("refs/pull/{}/head", number);
  // "+" lets the fetch move the private ref after the request's history was rewritten.
  std::string refspec = fmt::format("+{}:{}", source, pr_tracking_ref(number));

  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  GitCommand command = git_command();
  if (auto ssh = batch_ssh_command(dir)) command.env("GIT_SSH_COMMAND", *ssh);
  command.current_dir(dir).args({"fetch", "--no-tags", name, refspec});
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("fetch", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("fetch", core::trim(output->stderr_text())));
  return {};
}

Result<std::optional<std::string>, GitError> rev_parse_commit(const fs::path& dir, std::string_view ref) {
  if (!is_safe_user_ref(ref)) return unexpected(GitError("invalid ref: " + core::rust_debug_string(ref)));
  auto output =
      git_command()
          .current_dir(dir)
          .args({"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", ref)})
          .output();
  auto failed = [&](std::string_view detail) {
    return GitError(fmt::format("git rev-parse failed for {}: {}", core::rust_debug_string(ref), detail));
  };
  if (!output) return unexpected(failed(output.error().message));
  if (output->status.code == 1) return std::optional<std::string>();
  if (!output->success()) return unexpected(failed(core::trim(output->stderr_text())));
  return std::optional<std::string>(core::trim(output->stdout_text()));
}

Result<FetchedPrHead, GitError> pr_fetch_head(const fs::path& dir, std::string_view remote,
                                              std::uint64_t number, bool gitlab,
                                              const std::shared_ptr<FetchGate>& gate) {
  TAVRIN_TRY(fetch_pr_head(dir, remote, number, gitlab, gate));
  std::string local_ref = pr_tracking_ref(number);
  auto head = TAVRIN_TRY_VALUE(rev_parse_commit(dir, local_ref));
  if (!head) return unexpected(GitError("fetched pull request ref does not resolve: " + local_ref));
  return FetchedPrHead{std::move(local_ref), std::move(*head)};
}

Result<bool, GitError> ensure_worktree_pr_link_free(const PrWorktreeRequest& request) {
  WorktreeMetaMap rows = read_worktree_sidecar_for_repo(request.repo_path);
  auto row = rows.find(request.branch);
  if (row == rows.end() || !row->second.pr_number) return false;
  if (*row->second.pr_number == request.number) return true;
  return unexpected(GitError(
      fmt::format("worktree path and branch are already linked to pull request {}; requested pull request {}",
                  *row->second.pr_number, request.number)));
}

Result<WorktreeInfo, GitError> worktree_add_from_pr(const PrWorktreeRequest& request,
                                                    const std::shared_ptr<FetchGate>& gate) {
  if (request.number == 0) return unexpected(GitError("pull request number must be positive"));
  if (core::trim(request.worktree_path).empty()) return unexpected(GitError("worktree path is empty"));
  if (core::trim(request.branch).empty()) return unexpected(GitError("branch name is empty"));
  TAVRIN_TRY(check_branch_name(request.branch));
  TAVRIN_TRY(check_base_branch(request.base_branch));
  TAVRIN_TRY(check_pr_url(request.pr_url));
  TAVRIN_TRY(ensure_worktree_pr_link_free(request));

  const fs::path target = absolutize_worktree_path(request.repo_path, request.worktree_path);
  auto listed = TAVRIN_TRY_VALUE(list_worktrees_blocking(request.repo_path));
  if (auto reusable = find_reusable_worktree(listed, target, request.branch)) return link(request, *reusable);

  TAVRIN_TRY(fetch_pr_head(request.repo_path, request.remote, request.number, request.gitlab, gate));
  listed = TAVRIN_TRY_VALUE(list_worktrees_blocking(request.repo_path));
  if (auto reusable = find_reusable_worktree(listed, target, request.branch)) return link(request, *reusable);

  auto local = TAVRIN_TRY_VALUE(rev_parse_commit(request.repo_path, "refs/heads/" + request.branch));
  const std::string tracking = pr_tracking_ref(request.number);
  auto fetched = TAVRIN_TRY_VALUE(rev_parse_commit(request.repo_path, tracking));
  if (!fetched) return unexpected(GitError("fetched pull request ref does not resolve: " + tracking));

  const bool checked_out = std::any_of(listed.begin(), listed.end(),
                                       [&](const WorktreeInfo& w) { return w.branch == request.branch; });
  AddWorktreeRequest add;
  add.repo_path = request.repo_path;
  add.worktree_path = request.worktree_path;
  add.branch = request.branch;
  add.force = request.force;
  if (!(local && *local == *fetched && !checked_out)) {
    add.new_branch = true;
    add.base_ref = tracking;
  }
  WorktreeInfo added = TAVRIN_TRY_VALUE(add_worktree(add));
  return link(request, added);
}

}  // namespace tavrin::engine::git::worktrees
