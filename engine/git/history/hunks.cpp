#include "engine/git/history/hunks.hpp"

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/history/diff.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git::history {

namespace fs = std::filesystem;

namespace {

std::string_view without_trailing_feeds(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<void, GitError> apply_hunk(const fs::path& dir, std::string_view file_path, std::string_view hunk,
                                  std::string_view mode) {
  TAVRIN_TRY(resolve_path_in_workdir(dir, file_path));
  if (mode != "stage" && mode != "revert") {
    return unexpected(GitError("Unknown hunk apply mode: " + std::string(mode)));
  }
  if (!hunk.starts_with("@@")) return unexpected(GitError("Invalid hunk: missing @@ header"));

  // The prefixes are pinned so the patch git reads back has the form it expects,
  // whatever the user's diff settings.
  GitCommand diff = git_command();
  diff.current_dir(dir).args({"-c", "diff.noprefix=false", "-c", "diff.mnemonicprefix=false", "-c",
                              "diff.srcprefix=a/", "-c", "diff.dstprefix=b/", "--literal-pathspecs", "diff",
                              "-U3", "--", file_path});
  auto current = diff.output();
  if (!current) return unexpected(GitError::failed("diff", current.error().message));
  if (!current->success()) return unexpected(GitError::failed("diff", core::trim(current->stderr_text())));
  const std::string_view text = current->out;
  if (!core::is_valid_utf8(text)) {
    return unexpected(GitError("File is not UTF-8 text; use file-level stage/discard instead"));
  }

  std::string_view header;
  if (!text.starts_with("@@")) {
    auto at = text.find("\n@@");
    if (at == std::string_view::npos) {
      return unexpected(GitError("Hunk is stale: the file has no unstaged changes. Refresh the diff."));
    }
    header = text.substr(0, at + 1);
  }
  const std::string_view wanted = without_trailing_feeds(hunk);
  bool current_hunk = false;
  for (std::string_view candidate : split_diff_hunks(text.substr(header.size()))) {
    if (without_trailing_feeds(candidate) == wanted) {
      current_hunk = true;
      break;
    }
  }
  if (!current_hunk) {
    return unexpected(
        GitError("Hunk is stale: the file changed since the diff was loaded. Refresh the diff."));
  }

  std::string patch(header);
  patch += hunk;
  if (patch.empty() || !patch.ends_with('\n')) patch += '\n';
  GitCommand apply = git_command();
  apply.current_dir(dir).args({"apply", mode == "stage" ? "--cached" : "--reverse", "-"});
  auto applied = apply.output_with_input(patch);
  if (!applied) return unexpected(GitError("git apply failed to start: " + applied.error().message));
  if (!applied->success()) return unexpected(GitError::failed("apply", core::trim(applied->stderr_text())));
  return {};
}

}  // namespace tavrin::engine::git::history
