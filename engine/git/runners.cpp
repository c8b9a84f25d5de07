#include "engine/git/runners.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<CommandOutput, GitError> run_in(const fs::path& dir, const Args& args) {
  return git_command().current_dir(dir).args(args).output();
}

std::optional<std::string> trimmed_nonempty(const CommandOutput& output) {
  std::string text(core::trim(output.stdout_text()));
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::trim(text.substr(begin, end - begin));
    if (!line.empty()) lines.emplace_back(line);
    begin = end + 1;
  }
  return lines;
}

std::optional<std::string> git_stdout(const fs::path& dir, const Args& args) {
  auto output = run_in(dir, args);
  if (!output || !output->success()) return std::nullopt;
  return output->stdout_text();
}

Result<void, GitError> run_git_checked(const fs::path& dir, const Args& args, std::string_view label) {
  auto output = run_in(dir, args);
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  if (!output->success()) return unexpected(GitError::failed(label, core::trim(output->stderr_text())));
  return {};
}

std::optional<std::string> rev_parse_head(const fs::path& dir) {
  auto output = run_in(dir, {"rev-parse", "HEAD"});
  if (!output || !output->success()) return std::nullopt;
  return trimmed_nonempty(*output);
}

std::optional<std::string> symbolic_head_branch(const fs::path& dir) {
  auto output = run_in(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!output || !output->success()) return std::nullopt;
  return trimmed_nonempty(*output);
}

Result<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty()) return unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(std::string("invalid digit found in string"));
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      overflow = value > 0xFFFFFFFFull;
    }
  }
  if (overflow) return unexpected(std::string("number too large to fit in target type"));
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t, GitError> rev_list_count(const fs::path& dir, std::string_view from,
                                               std::string_view to) {
  auto output = run_in(dir, {"rev-list", "--count", fmt::format("{}..{}", from, to)});
  if (!output) return unexpected(GitError("git rev-list failed: " + output.error().message));
  if (!output->success()) {
    return unexpected(GitError("git rev-list failed: " + std::string(core::trim(output->stderr_text()))));
  }
  auto count = parse_u32(core::trim(output->stdout_text()));
  if (!count) return unexpected(GitError("git rev-list returned an unparseable count: " + count.error()));
  return *count;
}

void rev_list_count_worker(RevListCountJobs& jobs) {
  for (;;) {
    std::size_t index = jobs.next.fetch_add(1);
    if (index >= jobs.ranges.size()) return;
    const auto& [from, to] = jobs.ranges[index];
    auto result = rev_list_count(jobs.dir, from, to);
    std::lock_guard lock(jobs.results_mutex);
    jobs.results[index] = std::move(result);
  }
}

std::vector<Result<std::uint32_t, GitError>> rev_list_counts(
    const fs::path& dir, std::vector<std::pair<std::string, std::string>> ranges, std::size_t workers) {
  RevListCountJobs jobs;
  jobs.dir = dir;
  jobs.ranges = std::move(ranges);
  jobs.results.resize(jobs.ranges.size());
  {
    std::vector<std::jthread> threads;
    std::size_t count = std::min(jobs.ranges.size(), workers);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&jobs] { rev_list_count_worker(jobs); });
  }
  std::vector<Result<std::uint32_t, GitError>> results;
  results.reserve(jobs.results.size());
  for (auto& slot : jobs.results) {
    if (slot) {
      results.push_back(std::move(*slot));
    } else {
      results.push_back(unexpected(GitError("rev-list worker did not run")));
    }
  }
  return results;
}

std::vector<std::string> list_remotes(const fs::path& dir) {
  auto text = git_stdout(dir, {"remote"});
  if (!text) return {};
  return trimmed_lines(*text);
}

std::optional<std::string> worktree_list_porcelain(const fs::path& dir) {
  return git_stdout(dir, {"worktree", "list", "--porcelain"});
}

std::optional<fs::path> git_common_dir(const fs::path& dir) {
  auto output = run_in(dir, {"rev-parse", "--git-common-dir"});
  if (!output || !output->success()) return std::nullopt;
  auto text = trimmed_nonempty(*output);
  if (!text) return std::nullopt;
  if (text->starts_with('/')) return fs::path(*text);
  return dir / *text;
}

BlobText blob_text_from_bytes(std::string bytes) {
  if (bytes.find('\0') != std::string::npos || !core::is_valid_utf8(bytes)) return BlobText{"", true};
  return BlobText{std::move(bytes), false};
}

Result<BlobText, GitError> read_conflict_blob(const fs::path& dir, std::optional<std::string_view> blob_id) {
  if (!blob_id) return BlobText{};
  std::string_view id = *blob_id;
  bool well_formed = (id.size() == 40 || id.size() == 64) &&
                     std::all_of(id.begin(), id.end(), [](char c) { return is_hex_digit(c); });
  if (!well_formed) return unexpected(GitError("Invalid conflict blob identity"));
  auto output = run_in(dir, {"cat-file", "blob", std::string(id)});
  if (!output) return unexpected(std::move(output).error());
  if (!output->success()) return unexpected(GitError(output->stderr_text()));
  return blob_text_from_bytes(std::move(output->out));
}

Result<CommandOutput, GitError> run_git_separate_dir(
    const fs::path& work_tree, std::string_view git_dir_name, const Args& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  GitCommand command = git_command();
  command.env("GIT_DIR", (work_tree / git_dir_name).string());
  command.env("GIT_WORK_TREE", work_tree.string());
  command.args(args);
  for (const auto& [name, value] : extra_env) command.env(name, value);
  auto output = command.output();
  if (!output) {
    return unexpected(GitError(
        fmt::format("failed to spawn git {}: {}", debug_argument_list(args), output.error().message)));
  }
  return output;
}

Result<std::optional<std::string>, GitError> current_branch(const fs::path& dir) {
  auto output = run_in(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!output) return unexpected(GitError::failed("detect_branch", output.error().message));
  if (!output->success()) return std::optional<std::string>();
  return std::optional<std::string>(core::trim(output->stdout_text()));
}

std::optional<std::string> batch_ssh_command(const fs::path& dir) {
  if (std::getenv("GIT_SSH_COMMAND") != nullptr || std::getenv("GIT_SSH") != nullptr) return std::nullopt;
  auto status = git_command().current_dir(dir).args({"config", "--get", "core.sshCommand"}).status_quiet();
  if (status && status->success()) return std::nullopt;
  return std::string("ssh -o BatchMode=yes");
}

}  // namespace tavrin::engine::git
