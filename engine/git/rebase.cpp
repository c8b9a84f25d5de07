#include "engine/git/rebase.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_meta.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The branch a completed rebase moved; none when detached or unreadable.
std::optional<std::string> rebased_branch(const fs::path& dir) {
  auto output = git_command().current_dir(dir).args({"rev-parse", "--abbrev-ref", "HEAD"}).output();
  if (!output || !output->success()) return std::nullopt;
  std::string branch(core::trim(output->stdout_text()));
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  return branch;
}

}  // namespace

Result<RebaseResult, GitError> rebase(const fs::path& dir, std::string_view onto, bool autostash) {
  if (!is_safe_user_ref(core::trim(onto)))
    return unexpected(GitError("invalid rebase target: " + std::string(onto)));

  GitCommand command = git_command();
  command.current_dir(dir).arg("rebase");
  if (autostash) command.arg("--autostash");
  command.arg(std::string(onto));
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("rebase", output.error().message));
  std::string out = output->stdout_text();
  std::string err = output->stderr_text();
  if (!output->success()) {
    for (std::string_view marker : {"CONFLICT", "could not apply", "needs merge"}) {
      if (contains(out, marker) || contains(err, marker)) return Conflicts{};
    }
    std::string_view detail = core::trim(err);
    if (detail.empty()) detail = core::trim(out);
    if (detail.empty()) detail = "git rebase failed";
    return unexpected(GitError::failed("rebase", detail));
  }

  if (auto branch = rebased_branch(dir)) {
    if (auto recorded = git::worktrees::set_worktree_meta(dir, *branch, onto); !recorded) {
      log::warn(kLogTarget, "failed to update base_ref after rebase error={} branch={} onto={}",
                recorded.error().message, *branch, onto);
    }
  }
  if (contains(out, "up to date") || contains(out, "up-to-date")) return AlreadyUpToDate{};
  return Rebased{rev_parse_head(dir).value_or(std::string())};
}

}  // namespace tavrin::engine::git
