#include "engine/git/commit_actions.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

Result<void, GitError> check_hash(std::string_view hash) {
  if (!is_commit_id_argument(hash)) return unexpected(GitError("invalid commit hash: " + std::string(hash)));
  return {};
}

bool mentions_conflict(std::string_view text) {
  return core::ascii_lower(text).find("conflict") != std::string::npos;
}

// Runs a pick or revert and classifies it against HEAD before and after.
Result<CommitApplyOutcome, GitError> apply(const fs::path& dir, GitCommand command, std::string_view label) {
  auto before = rev_parse_head(dir);
  auto output = command.current_dir(dir).output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  auto after = rev_parse_head(dir);
  auto outcome =
      classify_commit_apply(output->stdout_text(), output->stderr_text(), output->success(), before, after);
  if (!outcome) return unexpected(GitError::failed(label, outcome.error()));
  return *outcome;
}

// The parent count of `hash`; none when git could not list it.
Result<std::optional<std::size_t>, GitError> parent_count(const fs::path& dir, std::string_view hash) {
  auto output =
      git_command().current_dir(dir).args({"rev-list", "--parents", "-n", "1", std::string(hash)}).output();
  if (!output) return unexpected(GitError::failed("rev-list", output.error().message));
  if (!output->success()) return std::optional<std::size_t>();
  std::string text = output->stdout_text();
  std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  std::size_t pieces = 0;
  for (std::size_t at = 0; at < first_line.size();) {
    at = first_line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    ++pieces;
    at = first_line.find_first_of(" \t\r", at);
    if (at == std::string_view::npos) break;
  }
  return std::optional<std::size_t>(pieces == 0 ? 0 : pieces - 1);
}

}  // namespace

Result<CommitApplyOutcome, std::string> classify_commit_apply(std::string_view out, std::string_view err,
                                                              bool success,
                                                              const std::optional<std::string>& head_before,
                                                              const std::optional<std::string>& head_after) {
  if (mentions_conflict(out) || mentions_conflict(err)) return Conflicts{};
  if (!success) return unexpected(std::string(core::trim(err)));
  if (head_before == head_after) return AppliedEmpty{};
  if (head_after) return AppliedClean{*head_after};
  return Conflicts{};
}

Result<void, GitError> checkout_commit(const fs::path& dir, std::string_view hash) {
  TAVRIN_TRY(check_hash(hash));
  return run_git_checked(dir, {"checkout", "--detach", std::string(hash)}, "checkout");
}

Result<void, GitError> reset_to(const fs::path& dir, std::string_view hash, ResetMode mode) {
  TAVRIN_TRY(check_hash(hash));
  std::string option = mode == ResetMode::Soft ? "--soft" : mode == ResetMode::Mixed ? "--mixed" : "--hard";
  return run_git_checked(dir, {"reset", option, std::string(hash)}, "reset");
}

Result<CommitApplyOutcome, GitError> cherry_pick(const fs::path& dir, std::string_view hash) {
  TAVRIN_TRY(check_hash(hash));
  GitCommand command = git_command();
  command.args({"cherry-pick", hash});
  return apply(dir, std::move(command), "cherry-pick");
}

Result<CommitApplyOutcome, GitError> revert(const fs::path& dir, std::string_view hash,
                                            std::optional<std::uint32_t> mainline) {
  TAVRIN_TRY(check_hash(hash));
  auto parents = TAVRIN_TRY_VALUE(parent_count(dir, hash));
  const std::size_t count = parents.value_or(0);
  const GitError not_a_merge("mainline was specified but the commit is not a merge");
  if (!mainline) {
    if (count >= 2) {
      return unexpected(
          GitError(fmt::format("merge commit ({} parents) requires mainline to be selected", count)));
    }
  } else if (count < 2) {
    return unexpected(not_a_merge);
  } else if (*mainline < 1 || *mainline > count) {
    return unexpected(
        GitError(fmt::format("mainline {} is out of range (must be 1..={})", *mainline, count)));
  }

  GitCommand command = git_command();
  command.args({"revert", "--no-edit"});
  if (mainline) command.args({"-m", std::to_string(*mainline)});
  command.arg(std::string(hash));
  return apply(dir, std::move(command), "revert");
}

}  // namespace tavrin::engine::git
