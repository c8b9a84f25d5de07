#include "engine/git/history/branch_changes.hpp"

#include "core/text.hpp"
#include "engine/git/branches.hpp"
#include "engine/git/command.hpp"
#include "engine/git/remote_helpers.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

Result<void, GitError> branch_create(const fs::path& dir, std::string_view name,
                                     std::optional<std::string_view> start_point, bool switch_to) {
  TAVRIN_TRY(check_branch_name(name));
  if (start_point && !is_safe_user_ref(*start_point)) {
    return unexpected(GitError("invalid start_point: " + std::string(*start_point)));
  }
  Args args = switch_to ? Args{"switch", "-c", std::string(name)} : Args{"branch", std::string(name)};
  if (start_point) args.emplace_back(*start_point);
  return run_git_checked(dir, args, "branch create");
}

Result<void, GitError> branch_rename(const fs::path& dir, std::string_view new_name,
                                     std::optional<std::string_view> current) {
  TAVRIN_TRY(check_branch_name(new_name));
  if (current) TAVRIN_TRY(check_branch_name(*current));
  Args args{"branch", "-m"};
  if (current) args.emplace_back(*current);
  args.emplace_back(new_name);
  return run_git_checked(dir, args, "branch rename");
}

Result<void, GitError> delete_branch(const fs::path& dir, std::string_view name, bool force) {
  TAVRIN_TRY(check_branch_name(name));
  return delete_branch_blocking(dir, name, force);
}

Result<void, GitError> publish_branch(const fs::path& dir, std::string_view remote,
                                      const std::shared_ptr<FetchGate>& gate) {
  std::string_view name = core::trim(remote);
  if (!is_safe_user_ref(name)) return unexpected(GitError("invalid remote: " + std::string(remote)));
  TAVRIN_TRY(ensure_remote_exists(dir, name));

  auto head = git_command().current_dir(dir).args({"symbolic-ref", "--quiet", "--short", "HEAD"}).output();
  if (!head) return unexpected(GitError::failed("publish_branch", head.error().message));
  if (!head->success()) return unexpected(GitError("Cannot publish a detached HEAD"));
  std::string branch(core::trim(head->stdout_text()));
  if (branch.empty()) return unexpected(GitError("Could not determine current branch"));

  // The slot is released without an outcome: a push says nothing about fetching.
  FetchGateGuard guard = gate->acquire(repository_identity_path(dir));
  GitCommand push = git_command();
  if (auto ssh = batch_ssh_command(dir)) push.env("GIT_SSH_COMMAND", *ssh);
  push.current_dir(dir).args({"push", "--set-upstream", name, branch});
  auto output = push.output();
  if (!output) return unexpected(GitError::failed("publish_branch", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("publish_branch", output->stderr_text()));
  return {};
}

}  // namespace tavrin::engine::git::history
