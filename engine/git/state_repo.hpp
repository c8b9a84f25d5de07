#pragma once

// Repositories that keep a folder of our own state under version control,
// with the git directory inside the folder under a name of its own
// (".assistant-git" in every assistant folder, ".plugins-git" in the plugin
// store). Every git child names the repository through GIT_DIR and
// GIT_WORK_TREE instead of a working directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/commit_log.hpp"
#include "engine/git/history/commit_show.hpp"

namespace tavrin::engine::git {

/// The id of git's empty tree: the parent side of a root commit.
inline constexpr std::string_view kEmptyTreeId = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

/// True when the repository `work_tree`/`git_dir_name` has its HEAD file.
bool state_git_repo_exists(const std::filesystem::path& work_tree, std::string_view git_dir_name);

/// Who a commit to a state repository is made as.
struct StateRepoIdentity {
  std::string_view name;
  std::string_view email;
};

/// Commits everything that changed in the repository (after writing
/// `ignore_text` to the work tree's .gitignore when it differs) as
/// `identity`: the new commit's id, or none when nothing changed or the
/// repository does not exist. Errors: the start error of the separate-dir
/// runner, "git add failed: {}", "git status failed: {}", "git commit failed:
/// {}", "git rev-parse HEAD failed: {}", or the .gitignore write's text.
Result<std::optional<std::string>, GitError> commit_state_git_repo(const std::filesystem::path& work_tree,
                                                                   std::string_view git_dir_name,
                                                                   std::string_view ignore_text,
                                                                   std::string_view message,
                                                                   StateRepoIdentity identity);

/// The commits of the repository's current branch, newest first: `limit`
/// after `skip`, narrowed by a non-blank `search` in the messages. A missing
/// repository or one without commits has none. Errors: the start error,
/// "assistant git log failed: {}".
Result<std::vector<history::GitCommit>, GitError> state_repo_log(const std::filesystem::path& work_tree,
                                                                 std::string_view git_dir_name,
                                                                 std::uint32_t limit, std::uint32_t skip,
                                                                 std::optional<std::string_view> search);

/// One commit of the repository with its changed files. Errors: "invalid
/// commit hash: {quoted}" (nothing runs), "assistant git repo not
/// initialized", the start error, "assistant git show failed: {}", "assistant
/// git show returned no commit metadata", "assistant git show --numstat failed:
/// {}", "assistant git show --name-status failed: {}".
Result<history::CommitDetail, GitError> state_repo_commit_show(const std::filesystem::path& work_tree,
                                                               std::string_view git_dir_name,
                                                               std::string_view hash);

/// "invalid commit hash: {quoted}" unless `hash` is 4 to 40 of 0-9 and a-f.
Result<void, GitError> check_state_commit_hash(std::string_view hash);

}  // namespace tavrin::engine::git
