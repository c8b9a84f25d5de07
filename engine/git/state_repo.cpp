#include "engine/git/state_repo.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

// Runs git on the state repository; a non-zero exit is "{label} failed: {}".
Result<CommandOutput, GitError> run_checked(
    const fs::path& work_tree, std::string_view git_dir_name, const Args& args, std::string_view label,
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  auto output = TAVRIN_TRY_VALUE(run_git_separate_dir(work_tree, git_dir_name, args, env));
  if (!output.success()) {
    return unexpected(GitError(fmt::format("{} failed: {}", label, core::trim(output.stderr_text()))));
  }
  return output;
}

}  // namespace

bool state_git_repo_exists(const fs::path& work_tree, std::string_view git_dir_name) {
  std::error_code error;
  return fs::exists(work_tree / git_dir_name / "HEAD", error);
}

Result<void, GitError> check_state_commit_hash(std::string_view hash) {
  if (!is_commit_id_argument(hash))
    return unexpected(GitError("invalid commit hash: " + core::rust_debug_string(hash)));
  return {};
}

Result<std::optional<std::string>, GitError> commit_state_git_repo(const fs::path& work_tree,
                                                                   std::string_view git_dir_name,
                                                                   std::string_view ignore_text,
                                                                   std::string_view message,
                                                                   StateRepoIdentity identity) {
  if (!state_git_repo_exists(work_tree, git_dir_name)) return std::optional<std::string>();
  const fs::path ignore = work_tree / ".gitignore";
  auto current = core::read_file_if_exists(ignore);
  if (!current || *current != std::optional<std::string>(std::string(ignore_text))) {
    if (auto written = core::atomic_write(ignore, ignore_text); !written) {
      return unexpected(GitError(written.error().message));
    }
  }
  TAVRIN_TRY(run_checked(work_tree, git_dir_name, {"add", "-A"}, "git add"));
  auto status =
      TAVRIN_TRY_VALUE(run_checked(work_tree, git_dir_name, {"status", "--porcelain"}, "git status"));
  if (status.out.empty()) return std::optional<std::string>();
  const std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_AUTHOR_NAME", std::string(identity.name)},
      {"GIT_AUTHOR_EMAIL", std::string(identity.email)},
      {"GIT_COMMITTER_NAME", std::string(identity.name)},
      {"GIT_COMMITTER_EMAIL", std::string(identity.email)},
  };
  TAVRIN_TRY(run_checked(work_tree, git_dir_name, {"commit", "-m", std::string(message)}, "git commit", env));
  auto head =
      TAVRIN_TRY_VALUE(run_checked(work_tree, git_dir_name, {"rev-parse", "HEAD"}, "git rev-parse HEAD"));
  return std::optional<std::string>(core::trim(head.stdout_text()));
}

Result<std::vector<history::GitCommit>, GitError> state_repo_log(const fs::path& work_tree,
                                                                 std::string_view git_dir_name,
                                                                 std::uint32_t limit, std::uint32_t skip,
                                                                 std::optional<std::string_view> search) {
  if (!state_git_repo_exists(work_tree, git_dir_name)) return std::vector<history::GitCommit>();
  Args args{"log", std::string(history::kLogPrettyFormat), fmt::format("-n{}", limit), "--decorate=full",
            "--date-order"};
  if (skip != 0) args.push_back(fmt::format("--skip={}", skip));
  if (search && !core::trim(*search).empty()) {
    args.insert(args.end(),
                {"--regexp-ignore-case", "--fixed-strings", fmt::format("--grep={}", core::trim(*search))});
  }
  auto output = TAVRIN_TRY_VALUE(run_git_separate_dir(work_tree, git_dir_name, args));
  if (!output.success()) {
    std::string err = output.stderr_text();
    if (err.find("does not have any commits yet") != std::string::npos ||
        err.find("bad default revision") != std::string::npos) {
      return std::vector<history::GitCommit>();
    }
    return unexpected(GitError("assistant git log failed: " + std::string(core::trim(err))));
  }
  return history::parse_log_output(output.stdout_text());
}

Result<history::CommitDetail, GitError> state_repo_commit_show(const fs::path& work_tree,
                                                               std::string_view git_dir_name,
                                                               std::string_view hash) {
  TAVRIN_TRY(check_state_commit_hash(hash));
  if (!state_git_repo_exists(work_tree, git_dir_name)) {
    return unexpected(GitError("assistant git repo not initialized"));
  }
  const std::string id(hash);
  auto metadata = TAVRIN_TRY_VALUE(
      run_checked(work_tree, git_dir_name,
                  {"show", "--no-patch", "--decorate=full", std::string(history::kLogPrettyFormat), id},
                  "assistant git show"));
  auto commit = history::parse_first_log_record(metadata.stdout_text());
  if (!commit) return unexpected(GitError("assistant git show returned no commit metadata"));
  auto counts = TAVRIN_TRY_VALUE(run_checked(work_tree, git_dir_name,
                                             {"show", "--numstat", "-z", "--format=", "-M", id},
                                             "assistant git show --numstat"));
  auto statuses = TAVRIN_TRY_VALUE(run_checked(work_tree, git_dir_name,
                                               {"show", "--name-status", "-z", "--format=", "-M", id},
                                               "assistant git show --name-status"));
  return history::CommitDetail{
      std::move(*commit),
      history::merge_changed_files(history::parse_numstat_z(core::to_utf8_lossy(counts.out)),
                                   history::parse_commit_name_status_z(core::to_utf8_lossy(statuses.out)))};
}

}  // namespace tavrin::engine::git
