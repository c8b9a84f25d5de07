#pragma once

// tavrin-worktrees.json: what git does not remember about a repository's
// worktree branches (the ref a branch was created from, the pull request it
// was made for). One file per repository, in its common git directory, so the
// main checkout and every linked worktree share it. Damage never fails a
// read: a file that cannot be read counts as empty and the next update
// replaces it. Every read-modify-write holds the repository's lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git::worktrees {

/// The file's name inside the common git directory.
inline constexpr std::string_view kWorktreeMetaFileName = "tavrin-worktrees.json";

/// What we keep about one branch.
struct WorktreeMetaEntry {
  std::optional<std::string> base_ref;  ///< the ref the branch was created from; written as null when absent
  std::optional<std::uint64_t> pr_number;  ///< the linked pull request; left out when absent
  std::optional<std::string> pr_url;       ///< its address; left out when absent

  static constexpr std::string_view record_name = "WorktreeMetaEntry";
  static void fields(auto& f, auto& self) {
    f.nullable("base_ref", self.base_ref);
    f.field("pr_number", self.pr_number);
    f.field("pr_url", self.pr_url);
  }
  friend bool operator==(const WorktreeMetaEntry&, const WorktreeMetaEntry&) = default;
};

/// Branch short name to its entry.
using WorktreeMetaMap = std::map<std::string, WorktreeMetaEntry>;

/// The whole file. `version` is 1 when missing and not checked on reading;
/// every writer stores 1.
struct SidecarFile {
  std::uint32_t version = 1;
  WorktreeMetaMap worktrees;
};

/// Reads the file of the common git directory `common_dir`. Missing,
/// unreadable, not UTF-8, not exactly one JSON value, a repeated key or a
/// wrong shape (a negative `pr_number`, say) all read as an empty map;
/// nothing is logged. Takes no lock. Never fails.
WorktreeMetaMap read_worktree_sidecar(const std::filesystem::path& common_dir);

/// Parses the file's text; the error says why it does not read (the readers
/// above treat any error as an empty map).
Result<SidecarFile, std::string> parse_worktree_sidecar(std::string_view text);

/// The file's text: two-space indent, no trailing line feed.
std::string format_worktree_sidecar(const SidecarFile& file);

/// Replaces the file atomically through a temporary sibling
/// "tavrin-worktrees.json.{pid}.{counter}.tmp". Takes no lock. Errors:
/// "create sidecar dir: {}", "serialize sidecar: {}", "open sidecar tmp: {}",
/// "write sidecar tmp: {}", "rename sidecar: {}" (no temporary file is left
/// behind and the old file stays). A failed fsync is only logged.
Result<void, GitError> write_worktree_sidecar(const std::filesystem::path& common_dir,
                                              const SidecarFile& file);

/// Records `base_ref` as the base ref of `branch` in the file of the
/// repository at `repo_dir`, keeping the branch's other fields, under the
/// repository lock. Errors: "could not resolve git common dir" and those of
/// `write_worktree_sidecar`.
Result<void, GitError> set_worktree_meta(const std::filesystem::path& repo_dir, std::string_view branch,
                                         std::string_view base_ref);

/// Drops the entry of `branch`, under the repository lock. Without a common
/// git directory, or without an entry for the branch, nothing is written and
/// the call succeeds. Errors: those of `write_worktree_sidecar`.
Result<void, GitError> remove_worktree_meta(const std::filesystem::path& repo_dir, std::string_view branch);

/// The map of the repository at `repo_dir` (any of its worktrees); empty
/// without a common git directory. Never fails.
WorktreeMetaMap read_worktree_sidecar_for_repo(const std::filesystem::path& repo_dir);

}  // namespace tavrin::engine::git::worktrees
