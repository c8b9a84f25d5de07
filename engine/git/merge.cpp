#include "engine/git/merge.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/canonical_path.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/history/ref_diff.hpp"
#include "engine/git/remote_helpers.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/status.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The facts a preflight gathers, in the order it gathers them.
struct ProbeFacts {
  std::string source_head;
  std::string destination_head;
  std::optional<std::string> destination_branch;
  std::optional<std::string> destination_operation;
  std::optional<std::string> source_branch;
  std::optional<std::string> source_operation;
  std::uint32_t destination_entries = 0;
  std::uint32_t source_entries = 0;
  std::uint32_t commits = 0;
};

Result<ProbeFacts, GitError> merge_preflight_probe(const fs::path& dir, std::string_view branch,
                                                   const fs::path& source_dir) {
  ProbeFacts facts;
  auto source = TAVRIN_TRY_VALUE(resolve_commit_id(dir, branch));
  if (!source)
    return unexpected(GitError(fmt::format("branch {} does not resolve in {}", branch, dir.string())));
  facts.source_head = std::move(*source);
  auto head = rev_parse_head(dir);
  if (!head) return unexpected(GitError(fmt::format("{} has no resolvable HEAD", dir.string())));
  facts.destination_head = std::move(*head);
  facts.destination_entries = TAVRIN_TRY_VALUE(count_status_entries(dir, false));
  facts.source_entries = TAVRIN_TRY_VALUE(count_status_entries(source_dir, true));
  facts.destination_branch = symbolic_head_branch(dir);
  facts.destination_operation = detect_in_progress_operation(dir);
  facts.source_branch = symbolic_head_branch(source_dir);
  facts.source_operation = detect_in_progress_operation(source_dir);
  facts.commits = TAVRIN_TRY_VALUE(rev_list_count(dir, facts.destination_head, facts.source_head));
  return facts;
}

bool is_full_hex_id(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

MergeLocalResult rejected(MergeRejectCode code, std::string message) {
  return MergeRejected{code, std::move(message)};
}

MergeLocalResult widen(MergeResult result) {
  return std::visit([](auto&& outcome) -> MergeLocalResult { return std::move(outcome); }, std::move(result));
}

// The reviewed merge's body: every fact the preflight saw is checked again,
// in a fixed order, before the merge runs.
Result<MergeLocalResult, GitError> merge_local_body(const fs::path& dir, const std::string& source_branch,
                                                    const std::string& dest_branch,
                                                    std::string_view dest_head, std::string_view source_head,
                                                    const std::string& message) {
  if (auto operation = detect_in_progress_operation(dir)) {
    return rejected(
        MergeRejectCode::OperationInProgress,
        fmt::format("{} is {}; finish or abort that operation before merging", dir.string(), *operation));
  }
  if (dest_branch.empty()) {
    return rejected(MergeRejectCode::BranchMoved,
                    "the merge check did not observe an attached destination branch; re-run it");
  }
  auto current = symbolic_head_branch(dir);
  if (!current) {
    return rejected(
        MergeRejectCode::BranchMoved,
        "the destination worktree is detached; check out the reviewed branch and re-run the merge check");
  }
  if (*current != dest_branch) {
    return rejected(
        MergeRejectCode::BranchMoved,
        fmt::format("the destination branch changed from {} to {} since the merge check; re-run it",
                    dest_branch, *current));
  }
  if (TAVRIN_TRY_VALUE(count_status_entries(dir, false)) != 0) {
    return rejected(
        MergeRejectCode::DirtyDestination,
        fmt::format("{} has uncommitted changes; commit or stash them before merging", dir.string()));
  }
  auto source = TAVRIN_TRY_VALUE(resolve_commit_id(dir, source_branch));
  if (!source) {
    return rejected(MergeRejectCode::BadRef,
                    fmt::format("source branch {} no longer resolves in {}", source_branch, dir.string()));
  }
  if (*source != source_head) {
    return rejected(MergeRejectCode::BranchMoved, "the source branch moved since the merge check; re-run it");
  }
  auto head = rev_parse_head(dir);
  if (!head) return rejected(MergeRejectCode::BadRef, fmt::format("{} has no resolvable HEAD", dir.string()));
  if (*head != dest_head) {
    return rejected(MergeRejectCode::HeadMoved,
                    "the destination branch moved since the merge check; re-run it");
  }
  return widen(TAVRIN_TRY_VALUE(run_merge(dir, source_head, false, message)));
}

}  // namespace

Result<std::uint32_t, GitError> count_status_entries(const fs::path& dir, bool include_untracked) {
  GitCommand command = read_only_git_command(dir);
  command.args(
      {"status", "--porcelain", include_untracked ? "--untracked-files=all" : "--untracked-files=no"});
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("status", output.error().message));
  if (!output->success()) return unexpected(GitError::failed("status", core::trim(output->stderr_text())));
  return static_cast<std::uint32_t>(trimmed_lines(output->stdout_text()).size());
}

Result<MergeResult, GitError> run_merge(const fs::path& dir, std::string_view target, bool no_ff,
                                        std::optional<std::string_view> message) {
  GitCommand command = git_command();
  command.current_dir(dir).arg("merge");
  if (no_ff) command.arg("--no-ff");
  command.arg("--no-edit");
  if (message) command.args({"-m", *message});
  command.arg(std::string(target));
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("merge", output.error().message));
  std::string out = output->stdout_text();
  std::string err = output->stderr_text();
  if (!output->success()) {
    if (contains(out, "CONFLICT") || contains(err, "CONFLICT")) return Conflicts{};
    std::string_view detail = core::trim(err);
    if (detail.empty()) detail = core::trim(out);
    if (detail.empty()) detail = "git merge failed";
    return unexpected(GitError::failed("merge", detail));
  }
  if (contains(out, "Already up to date") || contains(out, "Already up-to-date")) return AlreadyUpToDate{};
  std::string hash = rev_parse_head(dir).value_or(std::string());
  if (contains(out, "Fast-forward")) return FastForward{std::move(hash)};
  return Merged{std::move(hash)};
}

Result<MergeResult, GitError> merge(const fs::path& dir, std::string_view branch, bool no_ff) {
  if (!is_safe_user_ref(core::trim(branch)))
    return unexpected(GitError("invalid branch: " + std::string(branch)));
  return run_merge(dir, branch, no_ff, std::nullopt);
}

Result<MergePreflight, GitError> merge_preflight(const fs::path& dir, std::string_view source_branch,
                                                 std::string_view source_dir) {
  std::string_view branch = core::trim(source_branch);
  if (!is_safe_user_ref(branch)) return unexpected(GitError("invalid branch: " + std::string(source_branch)));
  if (core::trim(source_dir).empty()) return unexpected(GitError("source directory is required"));

  ProbeFacts facts = TAVRIN_TRY_VALUE(merge_preflight_probe(dir, branch, fs::path(source_dir)));
  history::MergeBaseInfo base =
      TAVRIN_TRY_VALUE(history::read_merge_base(dir, facts.destination_head, facts.source_head));

  MergePreflight preflight;
  if (!base.sha) {
    preflight.expected_outcome = MergeOutcome::UnrelatedHistories;
  } else if (*base.sha == facts.source_head) {
    preflight.expected_outcome = MergeOutcome::AlreadyIncluded;
  } else if (*base.sha == facts.destination_head) {
    preflight.expected_outcome = MergeOutcome::FastForward;
  } else {
    preflight.expected_outcome = MergeOutcome::MergeCommit;
  }
  preflight.source_branch = std::string(branch);
  preflight.source_path = std::string(source_dir);
  preflight.source_head = std::move(facts.source_head);
  preflight.source_state = std::move(facts.source_operation);
  preflight.source_checked_out_branch = std::move(facts.source_branch);
  preflight.source_dirty_files = facts.source_entries;
  preflight.destination_branch = std::move(facts.destination_branch);
  preflight.destination_path = dir.string();
  preflight.destination_head = std::move(facts.destination_head);
  preflight.destination_state = std::move(facts.destination_operation);
  preflight.destination_clean = facts.destination_entries == 0;
  preflight.commits = facts.commits;
  return preflight;
}

std::shared_ptr<std::mutex> merge_lock(const fs::path& dir) {
  // Never shrinks: a repository's lock must stay the same while anyone may
  // hold it, and a process meets few repositories.
  static std::mutex map_mutex;
  static std::map<fs::path, std::shared_ptr<std::mutex>> locks;
  fs::path key = core::canonicalize_or_normalize(dir);
  std::lock_guard guard(map_mutex);
  auto& lock = locks[key];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

Result<MergeLocalResult, GitError> merge_local(const fs::path& dir, std::string_view source_branch,
                                               std::string_view expected_dest_branch,
                                               std::string_view expected_dest_head,
                                               std::string_view expected_source_head) {
  std::string_view branch = core::trim(source_branch);
  if (branch.empty() || !is_safe_user_ref(branch))
    return unexpected(GitError("invalid branch: " + std::string(source_branch)));
  std::string_view dest_branch = core::trim(expected_dest_branch);
  if (!dest_branch.empty() && !is_safe_user_ref(dest_branch))
    return unexpected(GitError("invalid destination branch: " + std::string(expected_dest_branch)));
  if (!is_full_hex_id(expected_source_head))
    return unexpected(GitError("invalid expected source SHA: " + std::string(expected_source_head)));
  std::string message = fmt::format("Merge branch '{}' into {}", branch, dest_branch);

  auto lock = merge_lock(dir);
  std::lock_guard held(*lock);
  return merge_local_body(dir, std::string(branch), std::string(dest_branch), expected_dest_head,
                          expected_source_head, message);
}

}  // namespace tavrin::engine::git
