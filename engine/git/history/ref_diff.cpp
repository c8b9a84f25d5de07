#include "engine/git/history/ref_diff.hpp"

#include <map>

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/history/commit_log.hpp"
#include "engine/git/media_types.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

Result<std::pair<std::string, std::string>, GitError> checked_refs(std::string_view ref_a,
                                                                   std::string_view ref_b) {
  std::string_view a = core::trim(ref_a);
  if (!is_safe_user_ref(a)) return unexpected(GitError("invalid ref: " + std::string(a)));
  std::string_view b = core::trim(ref_b);
  if (!is_safe_user_ref(b)) return unexpected(GitError("invalid ref: " + std::string(b)));
  return std::pair{std::string(a), std::string(b)};
}

std::string status_name(std::string_view letter) {
  if (letter == "A") return "added";
  if (letter == "C") return "copied";
  if (letter == "D") return "deleted";
  if (letter == "R") return "renamed";
  return "modified";
}

// Lines kept with their line feed; a last piece without one counts too.
std::vector<std::string_view> lines_with_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

bool reports_binary(std::string_view text) {
  for (std::string_view line : lines_with_feeds(text)) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Binary files ") && line.ends_with(" differ")) return true;
  }
  return false;
}

}  // namespace

RefsPatch bounded_patch(std::string text, std::size_t limit) {
  if (text.empty()) return RefsPatch{};
  if (reports_binary(text)) return RefsPatch{std::nullopt, true, false};
  if (text.size() <= limit) return RefsPatch{std::move(text), false, false};

  auto lines = lines_with_feeds(text);
  auto first_hunk =
      std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("@@"); });
  if (first_hunk == lines.end()) return RefsPatch{std::move(text), false, true};

  std::string patch;
  for (auto it = lines.begin(); it != first_hunk; ++it) patch += *it;
  for (auto it = first_hunk; it != lines.end();) {
    auto next =
        std::find_if(it + 1, lines.end(), [](std::string_view line) { return line.starts_with("@@"); });
    std::size_t length = 0;
    for (auto line = it; line != next; ++line) length += line->size();
    if (patch.size() + length > limit) break;
    for (auto line = it; line != next; ++line) patch += *line;
    it = next;
  }
  return RefsPatch{std::move(patch), false, true};
}

Result<std::vector<GitFileStatus>, GitError> read_ref_range_files(const fs::path& dir, std::string_view ref_a,
                                                                  std::string_view ref_b) {
  const std::string range = fmt::format("{}..{}", ref_a, ref_b);
  auto names = git_command().current_dir(dir).args({"diff", "--name-status", "-z", range}).output();
  if (!names) return unexpected(GitError("git diff --name-status failed: " + names.error().message));
  if (!names->success()) return unexpected(GitError::failed("diff", core::trim(names->stderr_text())));
  auto counts = git_command().current_dir(dir).args({"diff", "--numstat", "-z", range}).output();
  if (!counts) return unexpected(GitError("git diff --numstat failed: " + counts.error().message));
  if (!counts->success()) {
    return unexpected(
        GitError("git diff --numstat failed: " + std::string(core::trim(counts->stderr_text()))));
  }

  std::map<std::string, NumstatEntry, std::less<>> by_path;
  for (NumstatEntry& entry : parse_numstat_z(counts->out)) by_path[entry.path] = std::move(entry);
  std::vector<GitFileStatus> files;
  for (CommitNameStatusEntry& entry : parse_commit_name_status_z(names->out)) {
    GitFileStatus file;
    file.status = status_name(entry.status);
    file.old_path = std::move(entry.old_path);
    if (auto found = by_path.find(entry.path); found != by_path.end()) {
      file.additions = found->second.additions;
      file.deletions = found->second.deletions;
    }
    file.path = std::move(entry.path);
    files.push_back(std::move(file));
  }
  return files;
}

Result<MergeBaseInfo, GitError> read_merge_base(const fs::path& dir, std::string_view ref_a,
                                                std::string_view ref_b) {
  MergeBaseInfo info;
  info.resolved_a = std::string(ref_a);
  info.resolved_b = std::string(ref_b);
  auto base = git_command().current_dir(dir).args({"merge-base", ref_a, ref_b}).output();
  if (!base) return unexpected(GitError::failed("merge-base", base.error().message));
  if (base->success()) {
    info.sha = std::string(core::trim(base->stdout_text()));
  } else if (base->status.code != 1) {
    // Exit code 1 only says there is no common ancestor.
    return unexpected(GitError::failed("merge-base", core::trim(base->stderr_text())));
  }

  auto counts = git_command()
                    .current_dir(dir)
                    .args({"rev-list", "--left-right", "--count", fmt::format("{}...{}", ref_a, ref_b)})
                    .output();
  if (counts && counts->success()) {
    std::string text(core::trim(counts->stdout_text()));
    auto gap = text.find_first_of(" \t");
    auto second = gap == std::string::npos ? gap : text.find_first_not_of(" \t", gap);
    if (second != std::string::npos) {
      auto left = parse_u32(std::string_view(text).substr(0, gap));
      auto right = parse_u32(std::string_view(text).substr(second));
      if (left && right) {
        info.behind = *left;
        info.ahead = *right;
      }
    }
  }
  return info;
}

Result<std::vector<GitFileStatus>, GitError> diff_refs_files(const fs::path& dir, std::string_view ref_a,
                                                             std::string_view ref_b) {
  auto [a, b] = TAVRIN_TRY_VALUE(checked_refs(ref_a, ref_b));
  return read_ref_range_files(dir, a, b);
}

Result<MergeBaseInfo, GitError> count_ahead_behind(const fs::path& dir, std::string_view ref_a,
                                                   std::string_view ref_b) {
  auto [a, b] = TAVRIN_TRY_VALUE(checked_refs(ref_a, ref_b));
  return read_merge_base(dir, a, b);
}

Result<FileDiffContents, GitError> diff_refs_contents(const fs::path& dir, std::string_view ref_a,
                                                      std::string_view ref_b, std::string_view file_path) {
  auto [a, b] = TAVRIN_TRY_VALUE(checked_refs(ref_a, ref_b));
  std::string extension = diff_extension(file_path);
  FileDiffContents contents;
  contents.language = std::string(language_id_for_path(extension));
  auto first = git_show_bytes(dir, fmt::format("{}:{}", a, file_path));
  auto second = git_show_bytes(dir, fmt::format("{}:{}", b, file_path));
  if (!first && !second) {
    return unexpected(
        GitError(fmt::format("File not found in either ref: {} (checked {} and {})", file_path, a, b)));
  }
  auto holds_nul = [](const std::optional<std::string>& side) {
    return side && side->find('\0') != std::string::npos;
  };
  if (holds_nul(first) || holds_nul(second) || is_binary_media_type(extension)) {
    contents.status = "binary";
    if (auto payload = media_payload_from_bytes(second ? *second : *first, extension)) {
      contents.binary_data = std::move(payload->base64);
      contents.mime_type = std::move(payload->mime_type);
    }
    return contents;
  }
  contents.original = first ? core::to_utf8_lossy(*first) : std::string();
  contents.modified = second ? core::to_utf8_lossy(*second) : std::string();
  contents.status = !first ? "added" : !second ? "deleted" : "modified";
  return contents;
}

Result<RefsPatch, GitError> diff_refs_patch(const fs::path& dir, std::string_view ref_a,
                                            std::string_view ref_b, std::string_view file_path) {
  auto [a, b] = TAVRIN_TRY_VALUE(checked_refs(ref_a, ref_b));
  std::string_view path = core::trim(file_path);
  if (path.empty()) return unexpected(GitError("file path is required"));
  if (path.starts_with('-')) return unexpected(GitError("invalid file path: " + std::string(path)));

  GitCommand command = git_command();
  command.current_dir(dir).args({"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--unified=3",
                                 fmt::format("{}..{}", a, b), "--", path});
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("diff", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("diff", core::trim(output->stderr_text())));
  return bounded_patch(output->stdout_text());
}

}  // namespace tavrin::engine::git::history
