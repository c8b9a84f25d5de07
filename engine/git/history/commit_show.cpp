#include "engine/git/history/commit_show.hpp"

#include <map>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

Result<CommandOutput, GitError> show(const fs::path& dir, std::initializer_list<std::string_view> args,
                                     std::string_view hash, std::string_view start_label,
                                     std::string_view exit_label) {
  GitCommand command = git_command();
  command.current_dir(dir).arg("show").args(args).arg(std::string(hash));
  auto output = command.output();
  if (!output) return unexpected(GitError::failed(start_label, output.error().message));
  if (!output->success()) return unexpected(GitError::failed(exit_label, core::trim(output->stderr_text())));
  return output;
}

}  // namespace

std::optional<GitCommit> parse_first_log_record(std::string_view text) {
  auto commits = parse_log_output(text);
  if (commits.empty()) return std::nullopt;
  return std::move(commits.front());
}

std::vector<ChangedFileEntry> merge_changed_files(const std::vector<NumstatEntry>& numstat,
                                                  const std::vector<CommitNameStatusEntry>& name_status) {
  std::map<std::string_view, const CommitNameStatusEntry*> by_path;
  for (const auto& entry : name_status) by_path[entry.path] = &entry;
  std::vector<ChangedFileEntry> files;
  for (const NumstatEntry& counts : numstat) {
    ChangedFileEntry file{counts.path, counts.old_path, "M", counts.additions, counts.deletions};
    if (auto found = by_path.find(counts.path); found != by_path.end()) {
      file.status = found->second->status;
      if (found->second->old_path) file.old_path = found->second->old_path;
    }
    files.push_back(std::move(file));
  }
  return files;
}

Result<CommitDetail, GitError> commit_show(const fs::path& dir, std::string_view hash) {
  if (!is_commit_id_argument(hash)) return unexpected(GitError("invalid commit hash: " + std::string(hash)));

  auto metadata = TAVRIN_TRY_VALUE(
      show(dir, {"--no-patch", "--decorate=full", kLogPrettyFormat}, hash, "show (metadata)", "show"));
  auto commit = parse_first_log_record(metadata.stdout_text());
  if (!commit) return unexpected(GitError("git show returned no commit metadata"));
  // Both listings are read with "-z", so renamed and unusual paths come back
  // exact and the two lists meet on the same path text.
  auto counts = TAVRIN_TRY_VALUE(
      show(dir, {"--numstat", "-z", "--format=", "-M"}, hash, "show --numstat", "show --numstat"));
  auto statuses = TAVRIN_TRY_VALUE(show(dir, {"--name-status", "-z", "--format=", "-M"}, hash,
                                        "show --name-status", "show --name-status"));
  return CommitDetail{std::move(*commit),
                      merge_changed_files(parse_numstat_z(core::to_utf8_lossy(counts.out)),
                                          parse_commit_name_status_z(core::to_utf8_lossy(statuses.out)))};
}

}  // namespace tavrin::engine::git::history
