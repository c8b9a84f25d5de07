#include "engine/git/staging.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "engine/git/command.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

// Runs `git --literal-pathspecs <args> -- <paths>` in `dir`; the error is
// "git {label} failed: {}" with the untrimmed standard error or the start error.
Result<void, GitError> run_with_paths(const fs::path& dir, std::initializer_list<std::string_view> args,
                                      const std::vector<std::string>& paths, std::string_view label) {
  GitCommand command = git_command();
  command.current_dir(dir).arg("--literal-pathspecs");
  command.args(args).arg("--").args(paths);
  auto output = command.output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  if (!output->success()) return unexpected(GitError::failed(label, output->stderr_text()));
  return {};
}

// The NUL-separated fields of `text`, the empty piece after a final NUL dropped.
std::vector<std::string_view> nul_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    auto nul = text.find('\0');
    fields.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return fields;
}

// The untracked paths of "status --porcelain -z": "?? path" records. A rename
// or copy record is followed by its original path, which is skipped.
std::unordered_set<std::string> untracked_paths(std::string_view porcelain) {
  std::unordered_set<std::string> untracked;
  auto fields = nul_fields(porcelain);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view record = fields[i];
    if (record.starts_with("??")) {
      untracked.emplace(record.size() >= 3 ? record.substr(3) : std::string_view());
    } else if (record.size() >= 2 &&
               (record[0] == 'R' || record[0] == 'C' || record[1] == 'R' || record[1] == 'C')) {
      ++i;
    }
  }
  return untracked;
}

std::string error_output(const CommandOutput& output) {
  std::string err(core::trim(output.stderr_text()));
  if (!err.empty()) return err;
  // git commit tells "nothing to commit" on standard output.
  return std::string(core::trim(output.stdout_text()));
}

}  // namespace

Result<void, GitError> stage_files(const fs::path& dir, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  return run_with_paths(dir, {"add"}, paths, "stage_files");
}

Result<void, GitError> unstage_files(const fs::path& dir, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  return run_with_paths(dir, {"reset", "HEAD"}, paths, "unstage_files");
}

Result<void, GitError> discard_files(const fs::path& dir, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  GitCommand probe = read_only_git_command(dir);
  probe.args({"--literal-pathspecs", "status", "--porcelain", "-z", "--"}).args(paths);
  auto status = probe.output();
  if (!status) return unexpected(GitError::failed("discard_files", status.error().message));
  // Its exit code is not examined: whatever it listed decides.
  auto untracked = untracked_paths(status->out);

  std::vector<std::string> tracked_list, untracked_list;
  for (const std::string& path : paths) {
    (untracked.contains(path) ? untracked_list : tracked_list).push_back(path);
  }
  if (!tracked_list.empty())
    TAVRIN_TRY(run_with_paths(dir, {"checkout", "HEAD"}, tracked_list, "discard_files"));
  if (!untracked_list.empty())
    TAVRIN_TRY(run_with_paths(dir, {"clean", "-f"}, untracked_list, "discard_files"));
  return {};
}

Result<CommitResult, GitError> commit(const fs::path& dir, std::string_view message,
                                      const std::vector<std::string>& paths, bool amend) {
  if (core::trim(message).empty()) return unexpected(GitError("Commit message cannot be empty"));
  if (paths.empty() && !amend) return unexpected(GitError("No files selected for commit"));
  return run_commit(dir, message, paths, paths.size(), amend);
}

namespace {

// Exit code of `git <args>` in `dir`, or the start error as "git commit failed: {}".
Result<bool, GitError> succeeds(const fs::path& dir, std::initializer_list<std::string_view> args) {
  auto output = git_command().current_dir(dir).args(args).output();
  if (!output) return unexpected(GitError::failed("commit", output.error().message));
  return output->success();
}

// Stages the selected paths that are still on disk or in the index; when none
// is, the selection must at least name something in HEAD (a staged deletion).
Result<void, GitError> stage_selection(const fs::path& dir, const std::vector<std::string>& paths) {
  GitCommand list = git_command();
  list.current_dir(dir).args({"--literal-pathspecs", "ls-files", "-z", "--cached", "--"}).args(paths);
  auto listed = list.output();
  if (!listed) return unexpected(GitError::failed("commit_stage", listed.error().message));
  if (!listed->success())
    return unexpected(GitError::failed("commit_stage", core::trim(listed->stderr_text())));
  auto index_entries = nul_fields(listed->out);

  std::vector<std::string> keep;
  for (const std::string& requested : paths) {
    std::string_view path = requested;
    while (path.ends_with('/')) path.remove_suffix(1);
    std::error_code error;
    bool on_disk = !path.empty() && fs::exists(fs::symlink_status(dir / path, error));
    bool in_index = std::any_of(index_entries.begin(), index_entries.end(), [&](std::string_view entry) {
      return entry == path ||
             (entry.starts_with(path) && entry.size() > path.size() && entry[path.size()] == '/');
    });
    if (on_disk || in_index) keep.emplace_back(path);
  }
  if (!keep.empty()) return run_with_paths(dir, {"add"}, keep, "commit_stage");

  GitCommand tree = git_command();
  tree.current_dir(dir)
      .args({"--literal-pathspecs", "ls-tree", "-r", "-z", "--name-only", "HEAD", "--"})
      .args(paths);
  auto in_head = tree.output();
  if (in_head && in_head->success() && !in_head->out.empty()) return {};
  return unexpected(GitError("None of the selected files exist any more; refresh and try again"));
}

}  // namespace

Result<CommitResult, GitError> run_commit(const fs::path& dir, std::string_view message,
                                          const std::vector<std::string>& paths, std::size_t path_count,
                                          bool amend) {
  if (amend) {
    if (!TAVRIN_TRY_VALUE(succeeds(dir, {"rev-parse", "--verify", "-q", "HEAD"}))) {
      return unexpected(GitError("Cannot amend: the repository has no commits yet"));
    }
    if (TAVRIN_TRY_VALUE(succeeds(dir, {"rev-parse", "--verify", "-q", "MERGE_HEAD"}))) {
      return unexpected(GitError("Cannot amend while a merge is in progress; finish or abort it first"));
    }
  }
  if (!paths.empty()) TAVRIN_TRY(stage_selection(dir, paths));

  GitCommand command = git_command();
  command.current_dir(dir).arg("commit");
  if (amend) command.arg("--amend");
  command.args({"-m", message});
  auto committed = command.output();
  if (!committed) return unexpected(GitError::failed("commit", committed.error().message));
  if (!committed->success()) return unexpected(GitError::failed("commit", error_output(*committed)));

  auto head = git_command().current_dir(dir).args({"rev-parse", "HEAD"}).output();
  if (!head) return unexpected(GitError::failed("commit_hash", head.error().message));
  std::string hash = head->success() ? std::string(core::trim(head->stdout_text())) : "unknown";
  return CommitResult{std::move(hash), std::string(message), static_cast<std::uint32_t>(path_count)};
}

}  // namespace tavrin::engine::git
