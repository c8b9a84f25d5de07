#include "engine/git/commit_staged.hpp"

#include <string>

#include "core/text.hpp"
#include "engine/git/command.hpp"

namespace tavrin::engine::git {

Result<CommitResult, GitError> commit_staged(const std::filesystem::path& repo, std::string_view message) {
  auto committed = git_command().current_dir(repo).args({"commit", "-m", message}).output();
  if (!committed) return unexpected(GitError("git commit failed: " + committed.error().message));
  if (!committed->success()) return unexpected(GitError("git commit failed: " + committed->stderr_text()));

  CommitResult result;
  result.message = std::string(message);
  result.files_count = 0;
  result.hash = "unknown";
  // The commit stands whatever the look-up of its id gives.
  auto head = git_command().current_dir(repo).args({"rev-parse", "HEAD"}).output();
  if (head && head->success()) result.hash = std::string(core::trim(head->stdout_text()));
  return result;
}

}  // namespace tavrin::engine::git
