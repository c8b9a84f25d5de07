#include "engine/git/history/history_log.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kRecordSeparator = '\x1e';

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

bool names_no_history(std::string_view err) {
  return err.find("does not have any commits yet") != std::string_view::npos ||
         err.find("bad default revision") != std::string_view::npos;
}

// Runs a log command to its end: its commits, or none for a repository
// without commits.
Result<std::vector<GitCommit>, GitError> run_log(const GitCommand& command, std::string_view label) {
  auto output = command.output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  if (!output->success()) {
    std::string err = output->stderr_text();
    if (names_no_history(err)) return std::vector<GitCommit>();
    return unexpected(GitError::failed(label, core::trim(err)));
  }
  return parse_log_output(output->stdout_text());
}

// An author search is a regular expression to git: its special characters
// are escaped so the text matches itself.
std::string escape_author(std::string_view search) {
  std::string escaped;
  for (char c : search) {
    if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool is_hex_prefix(std::string_view text) {
  return text.size() >= 4 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<std::vector<GitCommit>, GitError> search_log(const LogRequest& request, std::string_view search) {
  const std::uint32_t count = saturating_add(saturating_add(request.skip, request.limit), request.limit);
  auto query = [&](std::optional<std::string_view> message, std::optional<std::string_view> author) {
    return log_command(request.working_dir, request.ref_name, request.include_all_branches, 0, count, message,
                       author);
  };
  auto by_message = TAVRIN_TRY_VALUE(run_log(query(search, std::nullopt), "log"));
  auto by_author = TAVRIN_TRY_VALUE(run_log(query(std::nullopt, search), "log"));

  std::vector<GitCommit> merged;
  std::set<std::string> seen;
  for (auto* list : {&by_message, &by_author}) {
    for (GitCommit& commit : *list) {
      if (seen.insert(commit.hash).second) merged.push_back(std::move(commit));
    }
  }
  if (is_hex_prefix(search)) {
    if (auto id = resolve_commit_hash(request.working_dir, search); id && !seen.contains(*id)) {
      GitCommand one = git_command();
      one.current_dir(request.working_dir)
          .args({"log", kLogPrettyFormat, "-n1", "--decorate=full", "--topo-order", *id});
      if (auto found = run_log(one, "log"); found && !found->empty())
        merged.push_back(std::move(found->back()));
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const GitCommit& a, const GitCommit& b) { return a.timestamp > b.timestamp; });
  std::size_t from = std::min<std::size_t>(request.skip, merged.size());
  std::size_t to = std::min<std::size_t>(merged.size(), from + request.limit);
  return std::vector<GitCommit>(std::make_move_iterator(merged.begin() + from),
                                std::make_move_iterator(merged.begin() + to));
}

std::string status_text(const core::ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  return fmt::format("signal: {}", status.signal.value_or(0));
}

}  // namespace

GitCommand log_command(const fs::path& dir, const std::optional<std::string>& ref_name, bool include_all,
                       std::uint32_t skip, std::uint32_t count,
                       std::optional<std::string_view> message_search,
                       std::optional<std::string_view> author_search) {
  GitCommand command = git_command();
  command.current_dir(dir).args({"log", kLogPrettyFormat});
  command.arg(fmt::format("-n{}", count));
  if (skip != 0) command.arg(fmt::format("--skip={}", skip));
  command.arg("--decorate=full");
  if (message_search) {
    command.args({"--date-order", "--regexp-ignore-case", "--fixed-strings"});
    command.arg(fmt::format("--grep={}", *message_search));
    if (author_search) command.arg(fmt::format("--author={}", escape_author(*author_search)));
  } else if (author_search) {
    command.args({"--date-order", "--regexp-ignore-case"});
    command.arg(fmt::format("--author={}", escape_author(*author_search)));
  } else {
    command.arg("--topo-order");
  }
  if (include_all) {
    command.arg("--all");
  } else if (ref_name) {
    command.args({"--end-of-options", *ref_name});
  }
  return command;
}

std::optional<std::string> resolve_commit_hash(const fs::path& dir, std::string_view text) {
  auto output = git_command()
                    .current_dir(dir)
                    .args({"rev-parse", "--verify", "--end-of-options", fmt::format("{}^{{commit}}", text)})
                    .output();
  if (!output || !output->success()) return std::nullopt;
  std::string id(core::trim(output->stdout_text()));
  bool full = id.size() == 40 && std::all_of(id.begin(), id.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
              });
  if (!full) return std::nullopt;
  return id;
}

Result<std::vector<GitCommit>, GitError> log_commits(const LogRequest& request) {
  std::string_view search = request.search ? core::trim(*request.search) : std::string_view();
  if (!search.empty()) return search_log(request, search);
  return run_log(log_command(request.working_dir, request.ref_name, request.include_all_branches,
                             request.skip, request.limit, std::nullopt, std::nullopt),
                 "log");
}

Result<std::vector<GitCommit>, GitError> file_log(const fs::path& dir, std::string_view file_path,
                                                  std::uint32_t skip, std::uint32_t limit) {
  std::string_view path = core::trim(file_path);
  if (path.empty()) return unexpected(GitError("file path is required"));
  if (path.starts_with('-')) return unexpected(GitError("invalid file path: " + std::string(path)));
  GitCommand command = git_command();
  command.current_dir(dir).args({"--literal-pathspecs", "log", kLogPrettyFormat});
  command.arg(fmt::format("-n{}", saturating_add(skip, limit)));
  command.args({"--decorate=full", "--follow", "--", path});
  auto commits = TAVRIN_TRY_VALUE(run_log(command, "file log"));
  std::size_t from = std::min<std::size_t>(skip, commits.size());
  std::size_t to = std::min<std::size_t>(commits.size(), from + limit);
  return std::vector<GitCommit>(std::make_move_iterator(commits.begin() + from),
                                std::make_move_iterator(commits.begin() + to));
}

Result<std::uint32_t, GitError> log_stream(const LogRequest& request, const LogChunkSink& sink,
                                           LogStreamPacing pacing) {
  GitCommand command = log_command(request.working_dir, request.ref_name, request.include_all_branches,
                                   request.skip, request.limit, std::nullopt, std::nullopt);
  auto child = command.spawn(core::Stdio::Null, core::Stdio::Pipe, core::Stdio::Null);
  if (!child) return unexpected(GitError("git log spawn failed: " + child.error().message));
  core::OwnedFd out = child->take_stdout();

  std::string pending;
  pending.reserve(16384);
  std::vector<GitCommit> batch;
  batch.reserve(pacing.batch_size);
  std::uint32_t total = 0;
  auto flushed_at = Clock::now();
  auto take_record = [&](std::string_view bytes) {
    if (auto commit = parse_log_record(core::to_utf8_lossy(bytes))) {
      batch.push_back(std::move(*commit));
      ++total;
    }
  };
  auto flush = [&] {
    sink(std::move(batch));
    batch = {};
    batch.reserve(pacing.batch_size);
    flushed_at = Clock::now();
  };

  char buffer[8192];
  for (;;) {
    auto n = out.read_some(buffer);
    if (!n) {
      (void)child->kill();
      (void)child->wait();
      return unexpected(GitError("git log read failed: " + n.error().message));
    }
    if (*n == 0) break;
    pending.append(buffer, *n);
    std::size_t start = 0;
    for (auto end = pending.find(kRecordSeparator); end != std::string::npos;
         end = pending.find(kRecordSeparator, start)) {
      take_record(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
    if (batch.size() >= pacing.batch_size) {
      flush();
    } else if (Clock::now() - flushed_at >= pacing.interval) {
      if (!batch.empty()) flush();
      flushed_at = Clock::now();
    }
  }
  if (!pending.empty()) take_record(pending);
  if (!batch.empty()) flush();

  auto status = child->wait();
  if (!status) return unexpected(GitError("git log wait failed: " + status.error().message));
  if (status->success()) return total;
  // A failing git that delivered nothing (no commits yet, an unknown ref)
  // reads as an empty history.
  if (total == 0) return 0u;
  return unexpected(GitError("git log exited with status " + status_text(*status)));
}

void run_log_stream_task(const LogRequest& request, LogStreamEvents& events) {
  Result<std::uint32_t, GitError> total;
  if (request.search && !core::trim(*request.search).empty()) {
    auto commits = log_commits(request);
    if (commits) {
      total = static_cast<std::uint32_t>(commits->size());
      if (!commits->empty()) events.chunk(std::move(*commits));
    } else {
      total = unexpected(std::move(commits).error());
    }
  } else {
    total = log_stream(request, [&events](std::vector<GitCommit> batch) { events.chunk(std::move(batch)); });
  }
  if (total) {
    events.end(*total);
  } else {
    events.error(total.error().message);
  }
}

}  // namespace tavrin::engine::git::history
