#include "engine/git/stopped_operation.hpp"

#include "engine/git/runners.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

Result<void, GitError> merge_continue(const fs::path& dir) {
  return run_git_checked(dir, {"commit", "--no-edit"}, "merge continue");
}

Result<void, GitError> merge_abort(const fs::path& dir) {
  return run_git_checked(dir, {"merge", "--abort"}, "merge abort");
}

Result<void, GitError> rebase_continue(const fs::path& dir) {
  return run_git_checked(dir, {"rebase", "--continue"}, "rebase continue");
}

Result<void, GitError> rebase_skip(const fs::path& dir) {
  return run_git_checked(dir, {"rebase", "--skip"}, "rebase skip");
}

Result<void, GitError> rebase_abort(const fs::path& dir) {
  return run_git_checked(dir, {"rebase", "--abort"}, "rebase abort");
}

Result<void, GitError> cherry_pick_continue(const fs::path& dir) {
  return run_git_checked(dir, {"cherry-pick", "--continue"}, "cherry-pick continue");
}

Result<void, GitError> cherry_pick_skip(const fs::path& dir) {
  return run_git_checked(dir, {"cherry-pick", "--skip"}, "cherry-pick skip");
}

Result<void, GitError> cherry_pick_abort(const fs::path& dir) {
  return run_git_checked(dir, {"cherry-pick", "--abort"}, "cherry-pick abort");
}

}  // namespace tavrin::engine::git
