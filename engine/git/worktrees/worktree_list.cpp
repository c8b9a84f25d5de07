#include "engine/git/worktrees/worktree_list.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"

namespace tavrin::engine::git::worktrees {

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

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

// The raw listing; none (an empty listing) outside a repository or working tree.
Result<std::optional<std::string>, GitError> run_worktree_list(const std::filesystem::path& dir) {
  auto output = git_command().current_dir(dir).args({"worktree", "list", "--porcelain"}).output();
  if (!output) return unexpected(GitError::failed("worktree list", output.error().message));
  if (!output->success()) {
    std::string err = output->stderr_text();
    if (err.find("not a git repository") != std::string::npos ||
        err.find("not a working tree") != std::string::npos) {
      return std::optional<std::string>();
    }
    return unexpected(GitError::failed("worktree list", err));
  }
  return std::optional<std::string>(output->stdout_text());
}

}  // namespace

Result<std::vector<WorktreeInfo>, GitError> list_worktrees_plain_blocking(const std::filesystem::path& dir) {
  auto text = TAVRIN_TRY_VALUE(run_worktree_list(dir));
  if (!text) return std::vector<WorktreeInfo>();
  return parse_worktree_list_porcelain(*text);
}

Result<std::vector<WorktreeInfo>, GitError> list_worktrees_blocking(const std::filesystem::path& dir) {
  auto text = TAVRIN_TRY_VALUE(run_worktree_list(dir));
  if (!text) return std::vector<WorktreeInfo>();
  std::vector<WorktreeInfo> worktrees = parse_worktree_list_porcelain(*text);

  auto common_dir = git_common_dir(dir);
  const WorktreeMetaMap meta = common_dir ? read_worktree_sidecar(*common_dir) : WorktreeMetaMap();
  for (WorktreeInfo& worktree : worktrees) {
    if (!worktree.branch) continue;
    const std::string& branch = *worktree.branch;
    if (auto entry = meta.find(branch); entry != meta.end()) {
      // A stored entry decides, even one without a base ref: its reflog is not read.
      worktree.base_ref = entry->second.base_ref;
      worktree.pr_number = entry->second.pr_number;
      worktree.pr_url = entry->second.pr_url;
      continue;
    }
    auto created_from = read_branch_created_from(dir, branch);
    if (!created_from) continue;
    worktree.base_ref = created_from;
    if (auto stored = set_worktree_meta(dir, branch, *created_from); !stored) {
      log::warn(kLogTarget, "failed to cache reflog base_ref error={} branch={}", stored.error().message,
                branch);
    }
  }
  return worktrees;
}

std::optional<std::string> read_branch_created_from(const std::filesystem::path& dir,
                                                    std::string_view branch) {
  constexpr std::string_view kPrefix = "branch: Created from ";
  auto output =
      git_command().current_dir(dir).args({"reflog", "show", branch, "--pretty=format:%gs"}).output();
  if (!output || !output->success()) return std::nullopt;
  const std::string text = output->stdout_text();
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kPrefix)) continue;
    std::string_view from = line.substr(kPrefix.size());
    if (from.empty()) return std::nullopt;
    return std::string(from);
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::git::worktrees
