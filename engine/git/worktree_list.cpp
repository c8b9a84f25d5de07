#include "engine/git/worktree_list.hpp"

#include <algorithm>

#include "engine/git/command.hpp"

namespace tavrin::engine::git {

std::vector<WorktreeInfo> parse_worktree_list_porcelain(std::string_view input) {
  std::string text(input);
  std::replace(text.begin(), text.end(), '\0', '\n');

  std::vector<WorktreeInfo> worktrees;
  std::optional<WorktreeInfo> open;
  auto close = [&] {
    if (open && !open->path.empty()) {
      open->is_main = worktrees.empty();
      worktrees.push_back(std::move(*open));
    }
    open.reset();
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    auto value_of = [&](std::string_view prefix) -> std::optional<std::string> {
      if (!line.starts_with(prefix)) return std::nullopt;
      return std::string(line.substr(prefix.size()));
    };
    if (line.empty()) {
      close();
    } else if (auto path = value_of("worktree ")) {
      close();
      open = WorktreeInfo{};
      open->path = std::move(*path);
    } else if (!open) {
      continue;
    } else if (auto head = value_of("HEAD ")) {
      open->head = std::move(*head);
    } else if (auto branch = value_of("branch ")) {
      constexpr std::string_view kHeads = "refs/heads/";
      if (branch->size() > 10 && branch->starts_with(kHeads)) branch->erase(0, kHeads.size());
      open->branch = std::move(*branch);
    } else if (line == "detached") {
      open->is_detached = true;
    } else if (line == "bare") {
      open->is_bare = true;
    } else if (line == "locked") {
      open->locked = true;
    } else if (auto reason = value_of("locked ")) {
      open->locked = true;
      open->locked_reason = std::move(*reason);
    } else if (line == "prunable") {
      open->prunable = true;
    } else if (auto why = value_of("prunable ")) {
      open->prunable = true;
      open->prunable_reason = std::move(*why);
    }
  }
  close();
  return worktrees;
}

Result<std::vector<WorktreeInfo>, GitError> list_worktrees_plain_blocking(const std::filesystem::path& dir) {
  auto output = git_command().current_dir(dir).args({"worktree", "list", "--porcelain"}).output();
  if (!output) return unexpected(GitError::failed("worktree list", output.error().message));
  if (!output->success()) {
    std::string err = output->stderr_text();
    if (err.find("not a git repository") != std::string::npos ||
        err.find("not a working tree") != std::string::npos) {
      return std::vector<WorktreeInfo>();
    }
    return unexpected(GitError::failed("worktree list", err));
  }
  return parse_worktree_list_porcelain(output->stdout_text());
}

}  // namespace tavrin::engine::git
