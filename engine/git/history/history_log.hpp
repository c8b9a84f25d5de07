#pragma once

// The commit history for the history views: one page of a branch's or all
// branches' log, optionally narrowed by a search (message, author or commit
// id); the same log streamed in batches while git is still writing it; and
// one file's history across renames.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/command.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/history/commit_log.hpp"

namespace tavrin::engine::git::history {

/// One page of a log.
struct LogRequest {
  std::filesystem::path working_dir;
  std::optional<std::string> ref_name;  ///< read as a revision; ignored with `include_all_branches`
  bool include_all_branches = false;
  std::uint32_t skip = 0;
  std::uint32_t limit = 0;
  std::optional<std::string> search;  ///< blank counts as none
};

/// The commits of one page: git pages a plain log itself; a search merges
/// the message, author and commit-id matches newest first and pages after
/// that. A repository without commits has an empty log. Error: "git log
/// failed: {}".
Result<std::vector<GitCommit>, GitError> log_commits(const LogRequest& request);

/// The history of one file, following renames. Errors: "file path is
/// required", "invalid file path: {trimmed}", "git file log failed: {}".
Result<std::vector<GitCommit>, GitError> file_log(const std::filesystem::path& dir,
                                                  std::string_view file_path, std::uint32_t skip,
                                                  std::uint32_t limit);

/// Receives the batches of a streamed log, in log order.
using LogChunkSink = std::function<void(std::vector<GitCommit>)>;

/// When the stream hands over a batch: at this many commits, or when this
/// much time has passed since the last hand-over.
struct LogStreamPacing {
  std::size_t batch_size = 50;
  std::chrono::milliseconds interval{100};
};

/// The plain log of `request` (its search is not used), handed to `sink` in
/// batches as git writes it; the number of commits delivered. An unsuccessful
/// git that delivered nothing is an empty history. Errors: "git log spawn
/// failed: {}", "git log read failed: {}", "git log wait failed: {}", "git
/// log exited with status {}".
Result<std::uint32_t, GitError> log_stream(const LogRequest& request, const LogChunkSink& sink,
                                           LogStreamPacing pacing = {});

/// Where a log stream's events go (the window's git_log_chunk, git_log_end
/// and git_log_error).
class LogStreamEvents {
 public:
  virtual ~LogStreamEvents() = default;
  virtual void chunk(std::vector<GitCommit> commits) = 0;
  virtual void end(std::uint32_t total) = 0;
  virtual void error(std::string message) = 0;
};

/// The stream task of one request: a search is answered by `log_commits` in
/// one chunk, anything else by `log_stream`; then exactly one end or error
/// event. Blocking: callers run it on the blocking pool.
void run_log_stream_task(const LogRequest& request, LogStreamEvents& events);

/// The log command for one query, arguments in git's expected order:
/// `count` commits after `skip`, a message and/or author search, "--all" or
/// the ref name behind "--end-of-options".
GitCommand log_command(const std::filesystem::path& dir, const std::optional<std::string>& ref_name,
                       bool include_all, std::uint32_t skip, std::uint32_t count,
                       std::optional<std::string_view> message_search,
                       std::optional<std::string_view> author_search);

/// The full commit id `text` names in `dir`; none in every other case.
std::optional<std::string> resolve_commit_hash(const std::filesystem::path& dir, std::string_view text);

}  // namespace tavrin::engine::git::history
