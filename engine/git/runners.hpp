#pragma once

// Small blocking runners over `git_command`, shared by the git operations, the
// worktree layer, status and branch code, diagnostics and the host's remote git
// handlers. Each folds a git that cannot start, a non-zero exit and unusable
// output into its own result; none throws and none has a time limit.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// Arguments after the builder's own, each passed to git literally.
using Args = std::vector<std::string>;

/// Standard output of git with `args` in `dir`, decoded, not trimmed; none when
/// git could not be started or did not exit with 0.
std::optional<std::string> git_stdout(const std::filesystem::path& dir, const Args& args);

/// Runs git with `args` in `dir`. "git {label} failed: {}" with the trimmed
/// standard error (non-zero exit) or the system's text (could not start).
Result<void, GitError> run_git_checked(const std::filesystem::path& dir, const Args& args,
                                       std::string_view label);

/// The commit id of HEAD; none when not started, non-zero exit or empty output.
std::optional<std::string> rev_parse_head(const std::filesystem::path& dir);

/// The checked-out branch's short name; none on a detached head, outside a
/// repository, or when git cannot start.
std::optional<std::string> symbolic_head_branch(const std::filesystem::path& dir);

/// The number of commits in `from..to`. Errors: "git rev-list failed: {}" and
/// "git rev-list returned an unparseable count: {}".
Result<std::uint32_t, GitError> rev_list_count(const std::filesystem::path& dir, std::string_view from,
                                               std::string_view to);

/// Reads text as an unsigned 32-bit decimal (one leading "+" allowed). The error
/// is "cannot parse integer from empty string", "invalid digit found in string"
/// or "number too large to fit in target type".
Result<std::uint32_t, std::string> parse_u32(std::string_view text);

/// Many `rev_list_count` calls shared by worker threads: each worker claims the
/// next job index and stores the job's result in the slot of that index.
struct RevListCountJobs {
  std::filesystem::path dir;
  std::vector<std::pair<std::string, std::string>> ranges;  ///< (from, to) per job
  std::atomic<std::size_t> next{0};
  std::mutex results_mutex;
  /// One slot per job; empty until a worker ran the job.
  std::vector<std::optional<Result<std::uint32_t, GitError>>> results;
};

/// Runs jobs of `jobs` until none is left; several threads may run it at once.
void rev_list_count_worker(RevListCountJobs& jobs);

/// Counts every (from, to) range in `dir` on min(ranges, `workers`) threads,
/// joined before returning. Results in job order; a job that did not run is
/// the error "rev-list worker did not run".
std::vector<Result<std::uint32_t, GitError>> rev_list_counts(
    const std::filesystem::path& dir, std::vector<std::pair<std::string, std::string>> ranges,
    std::size_t workers);

/// Configured remote names in git's order; empty when git fails.
std::vector<std::string> list_remotes(const std::filesystem::path& dir);

/// The raw text of "worktree list --porcelain"; none when git fails.
std::optional<std::string> worktree_list_porcelain(const std::filesystem::path& dir);

/// The repository's common git directory, absolute (relative output is taken
/// against `dir`); none when git fails or prints nothing.
std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& dir);

/// One side of a conflict: its text, or binary with an empty text.
struct BlobText {
  std::string text;
  bool is_binary = false;

  friend bool operator==(const BlobText&, const BlobText&) = default;
};

/// Binary (empty text) when `bytes` hold a NUL byte or are not UTF-8; otherwise the bytes as text.
BlobText blob_text_from_bytes(std::string bytes);

/// The blob `blob_id` of the repository at `dir`. No id: an empty text, and git
/// is not run. An id that is not 40 or 64 hexadecimal digits: "Invalid conflict
/// blob identity". Otherwise the system's text (could not start) or git's
/// untrimmed standard error (non-zero exit).
Result<BlobText, GitError> read_conflict_blob(const std::filesystem::path& dir,
                                              std::optional<std::string_view> blob_id);

/// Runs git on the repository whose git directory is `work_tree`/`git_dir_name`
/// (through GIT_DIR and GIT_WORK_TREE, no working directory), with `extra_env`
/// added in order. Every exit status comes back; only a start failure is an
/// error: "failed to spawn git {args in debug form}: {}".
Result<CommandOutput, GitError> run_git_separate_dir(
    const std::filesystem::path& work_tree, std::string_view git_dir_name, const Args& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env = {});

/// "rev-parse --abbrev-ref HEAD" in `dir`: the trimmed output ("HEAD" when
/// detached); none on a non-zero exit; "git detect_branch failed: {}" when git
/// cannot be started.
Result<std::optional<std::string>, GitError> current_branch(const std::filesystem::path& dir);

/// The value for `GIT_SSH_COMMAND` of a network git child in `dir`: none when
/// the engine's environment has GIT_SSH_COMMAND or GIT_SSH, or the repository
/// configures core.sshCommand; otherwise "ssh -o BatchMode=yes". Never fails.
std::optional<std::string> batch_ssh_command(const std::filesystem::path& dir);

/// Splits decoded output into lines at line feeds, one trailing carriage return
/// removed per line, and trims each; empty lines are dropped.
std::vector<std::string> trimmed_lines(std::string_view text);

}  // namespace tavrin::engine::git
