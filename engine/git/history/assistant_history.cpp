#include "engine/git/history/assistant_history.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

// A side of a file at a revision; none when git cannot show it.
std::optional<std::string> show_side(const fs::path& folder, std::string_view revision,
                                     std::string_view path) {
  auto output =
      run_git_separate_dir(folder, kAssistantGitDir, {"show", fmt::format("{}:{}", revision, path)});
  if (!output || !output->success()) return std::nullopt;
  return std::move(output->out);
}

std::string short_hash(std::string_view hash) {
  return std::string(hash.substr(0, 7));
}

Result<fs::path, GitError> folder_with_repo(const fs::path& data_root, std::string_view id,
                                            std::string_view hash) {
  fs::path folder = TAVRIN_TRY_VALUE(resolve_assistant_dir(data_root, id));
  TAVRIN_TRY(check_state_commit_hash(hash));
  if (!state_git_repo_exists(folder, kAssistantGitDir)) {
    return unexpected(GitError("assistant git repo not initialized"));
  }
  return folder;
}

std::string file_name_of(std::string_view file_path) {
  fs::path name = fs::path(file_path).filename();
  std::string text = name.string();
  if (text.empty() || !core::is_valid_utf8(text)) return std::string(file_path);
  return text;
}

}  // namespace

Result<fs::path, GitError> resolve_assistant_dir(const fs::path& data_root, std::string_view id) {
  if (!core::Uuid::parse(id)) return unexpected(GitError(fmt::format("invalid assistant id '{}'", id)));
  fs::path folder = data_root / "assistants" / fs::path(id);
  std::error_code error;
  (void)fs::status(folder, error);
  if (error || !fs::exists(folder, error))
    return unexpected(GitError(fmt::format("assistant '{}' not found", id)));
  return folder;
}

Result<std::vector<GitCommit>, GitError> assistant_history(const fs::path& data_root, std::string_view id,
                                                           std::uint32_t limit, std::uint32_t skip,
                                                           std::optional<std::string_view> search) {
  fs::path folder = TAVRIN_TRY_VALUE(resolve_assistant_dir(data_root, id));
  return state_repo_log(folder, kAssistantGitDir, limit, skip, search);
}

Result<CommitDetail, GitError> assistant_history_show(const fs::path& data_root, std::string_view id,
                                                      std::string_view hash) {
  fs::path folder = TAVRIN_TRY_VALUE(resolve_assistant_dir(data_root, id));
  return state_repo_commit_show(folder, kAssistantGitDir, hash);
}

Result<FileDiffContents, GitError> assistant_history_diff(const fs::path& data_root, std::string_view id,
                                                          std::string_view hash, std::string_view file_path) {
  fs::path folder = TAVRIN_TRY_VALUE(folder_with_repo(data_root, id, hash));
  FileDiffContents contents;
  contents.language = std::string(language_id_for_path(diff_extension(file_path)));

  auto parent_output = TAVRIN_TRY_VALUE(
      run_git_separate_dir(folder, kAssistantGitDir, {"rev-parse", fmt::format("{}^", hash)}));
  std::string parent = parent_output.success() ? std::string(core::trim(parent_output.stdout_text()))
                                               : std::string(kEmptyTreeId);
  auto old_side = show_side(folder, parent, file_path);
  auto new_side = show_side(folder, hash, file_path);
  if (!old_side && !new_side) {
    return unexpected(
        GitError(fmt::format("file not found in commit {} or its parent: {}", hash, file_path)));
  }
  auto holds_nul = [](const std::optional<std::string>& side) {
    return side && side->find('\0') != std::string::npos;
  };
  if (holds_nul(old_side) || holds_nul(new_side)) {
    contents.status = "binary";
    return contents;
  }
  contents.original = old_side ? core::to_utf8_lossy(*old_side) : std::string();
  contents.modified = new_side ? core::to_utf8_lossy(*new_side) : std::string();
  contents.status = !new_side ? "deleted" : !old_side ? "added" : "modified";
  return contents;
}

Result<GitCommit, GitError> assistant_history_revert(const fs::path& data_root, std::string_view id,
                                                     std::string_view hash, std::string_view file_path) {
  fs::path folder = TAVRIN_TRY_VALUE(folder_with_repo(data_root, id, hash));
  const std::string path(file_path);
  const std::string commit(hash);

  auto status = TAVRIN_TRY_VALUE(run_git_separate_dir(
      folder, kAssistantGitDir, {"--literal-pathspecs", "status", "--porcelain", "--", path}));
  if (!status.success()) return unexpected(GitError::failed("status", core::trim(status.stderr_text())));
  if (!status.out.empty()) {
    return unexpected(GitError(
        fmt::format("{} has uncommitted changes \u2014 commit or discard them before reverting", path)));
  }
  auto exists = TAVRIN_TRY_VALUE(
      run_git_separate_dir(folder, kAssistantGitDir, {"cat-file", "-e", fmt::format("{}:{}", commit, path)}));
  if (exists.success()) {
    auto restored = TAVRIN_TRY_VALUE(run_git_separate_dir(
        folder, kAssistantGitDir, {"--literal-pathspecs", "checkout", commit, "--", path}));
    if (!restored.success()) {
      return unexpected(GitError(
          fmt::format("git checkout {} -- {} failed: {}", commit, path, core::trim(restored.stderr_text()))));
    }
  } else {
    auto removed = TAVRIN_TRY_VALUE(run_git_separate_dir(
        folder, kAssistantGitDir, {"--literal-pathspecs", "rm", "--ignore-unmatch", "--", path}));
    if (!removed.success()) {
      return unexpected(
          GitError(fmt::format("git rm -- {} failed: {}", path, core::trim(removed.stderr_text()))));
    }
  }

  std::string message = fmt::format("user: revert {} to {}", file_name_of(file_path), short_hash(hash));
  auto created = TAVRIN_TRY_VALUE(
      commit_state_git_repo(folder, kAssistantGitDir, kAssistantRepoIgnore, message, kAssistantUserIdentity));
  if (!created) {
    return unexpected(
        GitError(fmt::format("{} is already at the state of commit {}", path, short_hash(hash))));
  }
  auto shown = TAVRIN_TRY_VALUE(run_git_separate_dir(
      folder, kAssistantGitDir,
      {"show", "--no-patch", "--decorate=full", std::string(kLogPrettyFormat), *created}));
  if (!shown.success()) {
    return unexpected(
        GitError("git show after revert failed: " + std::string(core::trim(shown.stderr_text()))));
  }
  auto record = parse_first_log_record(shown.stdout_text());
  if (!record) return unexpected(GitError("git show returned no metadata for revert commit"));
  return std::move(*record);
}

Result<void, GitError> validate_workbench_path(std::string_view path) {
  std::string_view trimmed = core::trim(path);
  if (trimmed.empty()) return unexpected(GitError("workbench path is empty"));
  const std::string quoted = core::rust_debug_string(trimmed);
  if (trimmed.starts_with('/') || trimmed.starts_with('\\')) {
    return unexpected(GitError(fmt::format("workbench path {} must be relative", quoted)));
  }
  if (trimmed.size() >= 2 && trimmed[1] == ':' &&
      ((trimmed[0] >= 'a' && trimmed[0] <= 'z') || (trimmed[0] >= 'A' && trimmed[0] <= 'Z'))) {
    return unexpected(
        GitError(fmt::format("workbench path {} must not include a Windows drive prefix", quoted)));
  }
  std::string_view rest = trimmed;
  for (;;) {
    auto end = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, end);
    if (segment == "." || segment == "..") {
      return unexpected(
          GitError(fmt::format("workbench path {} must not contain '.' or '..' segments", quoted)));
    }
    if (segment.empty()) {
      return unexpected(
          GitError(fmt::format("workbench path {} has an empty segment (doubled separator?)", quoted)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (trimmed.find('\0') != std::string_view::npos) {
    return unexpected(GitError(fmt::format("workbench path {} contains a NUL byte", quoted)));
  }
  return {};
}

Result<std::vector<DirectoryEntry>, GitError> browse_workbench(const fs::path& data_root, std::string_view id,
                                                               std::string_view relative) {
  fs::path folder = TAVRIN_TRY_VALUE(resolve_assistant_dir(data_root, id));
  std::string_view trimmed = core::trim(relative);
  if (!trimmed.empty()) TAVRIN_TRY(validate_workbench_path(trimmed));

  std::error_code error;
  const fs::path workbench = folder / "workbench";
  fs::create_directories(workbench, error);
  if (error) return unexpected(GitError(core::os_error_text(error.value())));
  const fs::path root = fs::canonical(workbench, error);
  if (error) return unexpected(GitError(core::os_error_text(error.value())));

  fs::path target = root;
  if (!trimmed.empty()) {
    target = fs::canonical(root / fs::path(trimmed), error);
    if (error) return unexpected(GitError(core::os_error_text(error.value())));
    if (!path_is_within(target, root)) {
      return unexpected(GitError(fmt::format("workbench path {} would escape the workbench directory",
                                             core::rust_debug_string(trimmed))));
    }
  }
  if (!fs::is_directory(target, error)) {
    return unexpected(GitError(fmt::format("workbench/{} is not a directory", trimmed)));
  }
  return list_directory(target.string(), false);
}

}  // namespace tavrin::engine::git::history
