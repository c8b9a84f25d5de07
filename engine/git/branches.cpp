#include "engine/git/branches.hpp"

#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<std::vector<std::string>, GitError> branch_names(const fs::path& dir, std::string_view listing,
                                                        std::string_view label) {
  auto output =
      git_command().current_dir(dir).args({"branch", listing, "--format=%(refname:short)"}).output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  if (!output->success()) return std::vector<std::string>();
  return trimmed_lines(output->stdout_text());
}

}  // namespace

Result<std::vector<std::string>, GitError> list_branches_all(const fs::path& dir) {
  auto names = TAVRIN_TRY_VALUE(branch_names(dir, "-a", "list_branches_all"));
  std::erase_if(names, [](const std::string& name) {
    return name.find(" -> ") != std::string::npos || name.ends_with("/HEAD");
  });
  return names;
}

Result<std::vector<std::string>, GitError> list_local_branches(const fs::path& dir) {
  return branch_names(dir, "--list", "list_branches");
}

Result<void, GitError> switch_branch(const fs::path& dir, std::string_view branch) {
  if (!is_safe_user_ref(branch)) return unexpected(GitError("invalid ref: " + std::string(branch)));
  auto output = git_command().current_dir(dir).args({"switch", branch}).output();
  if (!output) return unexpected(GitError::failed("switch_branch", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("switch_branch", output->stderr_text()));
  return {};
}

Result<void, GitError> delete_branch_blocking(const fs::path& dir, std::string_view branch, bool force) {
  std::string_view flag = force || is_merged_into_default(dir, branch) ? "-D" : "-d";
  return run_git_checked(dir, {"branch", std::string(flag), std::string(branch)}, "branch delete");
}

}  // namespace tavrin::engine::git
