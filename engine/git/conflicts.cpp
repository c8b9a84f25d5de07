#include "engine/git/conflicts.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/history/diff.hpp"
#include "engine/git/history/diff_contents.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/status.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDefaultMarkerSize = 7;

std::vector<std::string_view> nul_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    auto end = text.find('\0');
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return pieces;
}

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, 8));
}

// The length of the markers git writes for this file: its
// "conflict-marker-size" attribute when that is a number from 1 to 1024.
Result<std::uint32_t, GitError> marker_size(const fs::path& dir, std::string_view file_path) {
  GitCommand command = git_command();
  command.current_dir(dir).args(
      {"--literal-pathspecs", "check-attr", "-z", "conflict-marker-size", "--", file_path});
  auto output = command.output();
  if (!output) return unexpected(GitError(output.error().message));
  auto fields = nul_pieces(output->stdout_text());
  if (fields.size() < 3) return kDefaultMarkerSize;
  auto value = parse_u32(fields[2]);
  if (!value || *value < 1 || *value > 1024) return kDefaultMarkerSize;
  return *value;
}

}  // namespace

Result<ConflictVersions, GitError> conflict_stage_ids(const fs::path& dir, std::string_view file_path) {
  GitCommand command = git_command();
  command.current_dir(dir).args({"--literal-pathspecs", "ls-files", "-u", "-z", "--", file_path});
  auto output = command.output();
  if (!output) return unexpected(std::move(output).error());
  if (!output->success()) return unexpected(GitError(output->stderr_text()));
  ConflictVersions versions;
  for (std::string_view piece : nul_pieces(output->out)) {
    if (piece.empty()) continue;
    std::string_view info = piece.substr(0, piece.find('\t'));
    std::vector<std::string_view> words;
    while (!info.empty()) {
      auto start = info.find_first_not_of(" \t\n\r\f\v");
      if (start == std::string_view::npos) break;
      info.remove_prefix(start);
      auto end = info.find_first_of(" \t\n\r\f\v");
      words.push_back(info.substr(0, end));
      info.remove_prefix(end == std::string_view::npos ? info.size() : end);
    }
    if (words.size() != 3) return unexpected(GitError("Invalid unmerged index entry"));
    std::string id(words[1]);
    if (words[2] == "1") versions.base = std::move(id);
    if (words[2] == "2") versions.ours = std::move(id);
    if (words[2] == "3") versions.theirs = std::move(id);
  }
  return versions;
}

Result<ConflictContents, GitError> conflict_contents(const fs::path& dir, std::string_view file_path,
                                                     const std::optional<ConflictVersions>& original) {
  fs::path resolved = TAVRIN_TRY_VALUE(resolve_path_in_workdir(dir, file_path));
  ConflictContents contents;
  contents.versions = original ? *original : TAVRIN_TRY_VALUE(conflict_stage_ids(dir, file_path));
  BlobText base = TAVRIN_TRY_VALUE(read_conflict_blob(dir, contents.versions.base));
  BlobText ours = TAVRIN_TRY_VALUE(read_conflict_blob(dir, contents.versions.ours));
  BlobText theirs = TAVRIN_TRY_VALUE(read_conflict_blob(dir, contents.versions.theirs));

  BlobText working;
  auto bytes = core::read_file(resolved);
  if (bytes) {
    working = blob_text_from_bytes(std::move(*bytes));
    contents.working_exists = true;
  } else if (!bytes.error().is_not_found()) {
    return unexpected(GitError("Cannot read conflict file: " + bytes.error().reason));
  }

  std::string operation = detect_in_progress_operation(dir).value_or(std::string());
  std::string head = verify_commit_rev(dir, "HEAD").value_or(std::string());
  std::string_view incoming_ref = operation == "rebasing"         ? "REBASE_HEAD"
                                  : operation == "cherry-picking" ? "CHERRY_PICK_HEAD"
                                                                  : "MERGE_HEAD";
  std::string incoming = verify_commit_rev(dir, incoming_ref).value_or(std::string());
  if (operation == "rebasing") {
    contents.ours_label = fmt::format("Rebased version ({})", short_id(head));
  } else if (auto branch = symbolic_head_branch(dir)) {
    contents.ours_label = std::move(*branch);
  } else {
    contents.ours_label = fmt::format("Current ({})", short_id(head));
  }
  const bool replayed = operation == "rebasing" || operation == "cherry-picking";
  contents.theirs_label = (replayed ? "Replayed commit (" : "Incoming (") + short_id(incoming) + ")";

  contents.marker_size = TAVRIN_TRY_VALUE(marker_size(dir, file_path));
  contents.language = std::string(history::language_id_for_path(history::diff_extension(file_path)));
  contents.operation_id = fmt::format("{}:{}:{}", operation, head, incoming);
  contents.binary = base.is_binary || ours.is_binary || theirs.is_binary || working.is_binary;
  contents.base = std::move(base.text);
  contents.ours = std::move(ours.text);
  contents.theirs = std::move(theirs.text);
  contents.working = std::move(working.text);
  return contents;
}

Result<void, GitError> checkout_side(const fs::path& dir, const std::vector<std::string>& files,
                                     std::string_view side) {
  if (files.empty()) return {};
  if (side != "ours" && side != "theirs") {
    return unexpected(GitError(fmt::format("invalid side: {} (expected 'ours' or 'theirs')", side)));
  }
  for (const std::string& file : files) {
    fs::path resolved = TAVRIN_TRY_VALUE(resolve_path_in_workdir(dir, file));
    ConflictVersions versions = TAVRIN_TRY_VALUE(conflict_stage_ids(dir, file));
    if (!versions.base && !versions.ours && !versions.theirs) {
      return unexpected(GitError("File is no longer conflicted; refresh before choosing a version"));
    }
    const auto& chosen = side == "ours" ? versions.ours : versions.theirs;
    if (!chosen) {
      // That side deleted the file: keeping its choice means deleting it here.
      std::error_code error;
      if (fs::exists(fs::symlink_status(resolved, error)) && !fs::remove(resolved, error) && error) {
        return unexpected(GitError("Cannot keep deletion: " + core::os_error_text(error.value())));
      }
      continue;
    }
    TAVRIN_TRY(run_git_checked(dir, {"--literal-pathspecs", "checkout", "--" + std::string(side), "--", file},
                               "checkout side"));
  }
  GitCommand stage = git_command();
  stage.current_dir(dir).args({"--literal-pathspecs", "add", "--"}).args(files);
  auto output = stage.output();
  if (!output) return unexpected(GitError::failed("checkout_side", output.error().message));
  if (!output->success()) {
    return unexpected(
        GitError("git checkout_side stage failed: " + std::string(core::trim(output->stderr_text()))));
  }
  return {};
}

}  // namespace tavrin::engine::git
