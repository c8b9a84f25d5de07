#include "engine/git/history/diff_contents.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/media_types.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

bool holds_nul(const std::optional<std::string>& bytes) {
  return bytes && bytes->find('\0') != std::string::npos;
}

void set_payload(FileDiffContents& contents, const std::optional<MediaPayload>& payload) {
  if (!payload) return;
  contents.binary_data = payload->base64;
  contents.mime_type = payload->mime_type;
}

FileDiffContents binary_contents(std::string language, std::optional<DiffBase> base) {
  FileDiffContents contents;
  contents.language = std::move(language);
  contents.status = "binary";
  contents.base = base;
  return contents;
}

// HEAD against the index.
FileDiffContents staged_contents(const fs::path& dir, std::string_view file_path,
                                 const std::string& extension, std::string language) {
  auto index = git_show_bytes(dir, fmt::format(":0:{}", file_path));
  auto head = git_show_bytes(dir, fmt::format("HEAD:{}", file_path));
  if (is_binary_media_type(extension) || holds_nul(index) || holds_nul(head)) {
    FileDiffContents contents = binary_contents(std::move(language), DiffBase::Head);
    const auto& bytes = index ? index : head;
    if (bytes) set_payload(contents, media_payload_from_bytes(*bytes, extension));
    return contents;
  }
  FileDiffContents contents;
  contents.language = std::move(language);
  contents.base = DiffBase::Head;
  contents.original = head ? core::to_utf8_lossy(*head) : std::string();
  contents.modified = index ? core::to_utf8_lossy(*index) : std::string();
  // Judged on the texts: an emptied file reads as deleted, an empty one as added.
  if (contents.original.empty()) {
    contents.status = "added";
  } else if (contents.modified.empty()) {
    contents.status = "deleted";
  } else {
    contents.status = "modified";
  }
  return contents;
}

Result<FileDiffContents, GitError> untracked_contents(const fs::path& disk_path, const std::string& extension,
                                                      std::string language, std::optional<DiffBase> base) {
  if (is_binary_media_type(extension) || file_looks_binary(disk_path)) {
    FileDiffContents contents = binary_contents(std::move(language), base);
    set_payload(contents, media_payload_from_file(disk_path, extension));
    return contents;
  }
  auto text = read_utf8_file(disk_path);
  if (!text) return unexpected(GitError("Failed to read untracked file: " + text.error()));
  FileDiffContents contents;
  contents.language = std::move(language);
  contents.modified = std::move(*text);
  contents.status = "untracked";
  contents.is_editable = true;
  contents.base = base;
  return contents;
}

// A tracked file gone from the working tree: its last known version. With an
// absent base HEAD is looked at first, unlike for a file still on disk.
FileDiffContents deleted_contents(const fs::path& dir, std::string_view file_path,
                                  const std::string& extension, std::string language,
                                  std::optional<DiffBase> base) {
  const bool index_first = base == DiffBase::Index;
  auto spec = [&](bool index) { return (index ? ":0:" : "HEAD:") + std::string(file_path); };
  std::optional<DiffBase> shown = base;
  auto bytes = git_show_bytes(dir, spec(index_first));
  if (!bytes) {
    bytes = git_show_bytes(dir, spec(!index_first));
    if (bytes) shown = index_first ? DiffBase::Head : DiffBase::Index;
  }
  std::string data = bytes.value_or(std::string());
  if (is_binary_media_type(extension) || data.find('\0') != std::string::npos) {
    FileDiffContents contents = binary_contents(std::move(language), shown);
    set_payload(contents, media_payload_from_bytes(data, extension));
    return contents;
  }
  FileDiffContents contents;
  contents.language = std::move(language);
  contents.original = core::to_utf8_lossy(data);
  contents.status = "deleted";
  contents.base = shown;
  return contents;
}

Result<FileDiffContents, GitError> present_contents(const fs::path& dir, std::string_view file_path,
                                                    const fs::path& disk_path, const std::string& extension,
                                                    std::string language, std::optional<DiffBase> base) {
  if (is_binary_media_type(extension) || file_looks_binary(disk_path)) {
    FileDiffContents contents = binary_contents(std::move(language), base);
    set_payload(contents, media_payload_from_file(disk_path, extension));
    return contents;
  }
  FileDiffContents contents;
  contents.language = std::move(language);
  contents.base = base;
  contents.status = "modified";
  if (base == DiffBase::Head) {
    auto head = git_show_text(dir, fmt::format("HEAD:{}", file_path));
    if (!head) contents.status = "added";
    contents.original = head.value_or(std::string());
  } else {
    contents.original = git_show_text(dir, fmt::format(":0:{}", file_path)).value_or(std::string());
  }
  auto text = read_utf8_file(disk_path);
  if (!text) return unexpected(GitError("Failed to read file: " + text.error()));
  contents.modified = std::move(*text);
  contents.is_editable = true;
  return contents;
}

}  // namespace

std::string diff_extension(std::string_view file_path) {
  auto extension = path_extension(file_path);
  if (!extension || !core::is_valid_utf8(*extension)) return std::string();
  return std::string(*extension);
}

Result<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return unexpected(bytes.error().reason);
  if (!core::is_valid_utf8(*bytes)) {
    return unexpected(fmt::format("{}: stream did not contain valid UTF-8", path.string()));
  }
  return std::move(*bytes);
}

std::optional<std::string> git_show_bytes(const fs::path& dir, std::string_view spec) {
  auto output = git_command().current_dir(dir).args({"show", spec}).output();
  if (!output || !output->success()) return std::nullopt;
  return std::move(output->out);
}

std::optional<std::string> git_show_text(const fs::path& dir, std::string_view spec) {
  auto bytes = git_show_bytes(dir, spec);
  if (!bytes) return std::nullopt;
  return core::to_utf8_lossy(*bytes);
}

Result<FileDiffContents, GitError> diff_contents(const fs::path& dir, std::string_view file_path, bool staged,
                                                 std::optional<DiffBase> base) {
  TAVRIN_TRY(resolve_path_in_workdir(dir, file_path));
  std::string extension = diff_extension(file_path);
  std::string language(language_id_for_path(extension));
  if (staged) return staged_contents(dir, file_path, extension, std::move(language));

  GitCommand listing = git_command();
  listing.current_dir(dir).args({"--literal-pathspecs", "ls-files", "--", file_path});
  auto listed = listing.output();
  if (!listed) return unexpected(GitError::failed("diff_contents", listed.error().message));
  // The exit code is not looked at: a listing that names nothing means untracked.
  const bool tracked = !core::trim(listed->stdout_text()).empty();
  const fs::path disk_path = dir / fs::path(file_path);
  if (!tracked) return untracked_contents(disk_path, extension, std::move(language), base);

  std::error_code error;
  (void)fs::status(disk_path, error);
  if (error) return deleted_contents(dir, file_path, extension, std::move(language), base);
  return present_contents(dir, file_path, disk_path, extension, std::move(language), base);
}

Result<GitFileDiff, GitError> file_diff(const fs::path& dir, std::string_view file_path, bool staged) {
  TAVRIN_TRY(resolve_path_in_workdir(dir, file_path));
  return read_file_diff(file_path, dir, staged);
}

Result<GitFileDiff, GitError> read_file_diff(std::string_view file_path, const fs::path& dir, bool staged) {
  GitFileDiff diff;
  diff.path = std::string(file_path);
  diff.language = std::string(language_id_for_path(diff_extension(file_path)));

  auto run = [&](std::initializer_list<std::string_view> args) {
    GitCommand command = git_command();
    command.current_dir(dir).arg("--literal-pathspecs").args(args).args({"--", file_path});
    return command.output();
  };
  if (!staged) {
    auto listed = run({"ls-files"});
    if (!listed) return unexpected(GitError::failed("file_diff", listed.error().message));
    if (core::trim(listed->stdout_text()).empty()) {
      auto text = read_utf8_file(dir / fs::path(file_path));
      if (!text) return unexpected(GitError("Failed to read untracked file: " + text.error()));
      // Lines as the text reader counts them: no empty line after a final feed.
      auto lines = core::split_lines(*text, core::CarriageReturns::DropBeforeFeed);
      DiffHunk hunk;
      hunk.header = fmt::format("@@ -0,0 +1,{} @@", lines.size());
      std::uint32_t number = 1;
      for (std::string_view line : lines) {
        hunk.lines.push_back(DiffLine{"add", std::string(line), std::nullopt, number++});
      }
      diff.status = DiffFileStatus::Added;
      diff.hunks.push_back(std::move(hunk));
      return diff;
    }
  }
  auto output = staged ? run({"diff", "--cached", "-U3"}) : run({"diff", "-U3"});
  if (!output) return unexpected(GitError::failed("file_diff", output.error().message));
  // The diff's exit code says nothing we need: what it printed is the diff.
  const bool exact = core::is_valid_utf8(output->out);
  std::string text = core::to_utf8_lossy(output->out);
  if (text.find("\nnew file mode") != std::string::npos) diff.status = DiffFileStatus::Added;
  if (text.find("\ndeleted file mode") != std::string::npos) diff.status = DiffFileStatus::Deleted;
  diff.hunks = parse_diff_hunks(text);
  if (exact) {
    auto raw = split_diff_hunks(text);
    if (raw.size() == diff.hunks.size()) {
      for (std::size_t i = 0; i < raw.size(); ++i) diff.hunks[i].raw = std::string(raw[i]);
    }
  }
  return diff;
}

}  // namespace tavrin::engine::git::history
