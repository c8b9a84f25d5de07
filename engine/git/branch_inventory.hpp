#pragma once

// Everything a branch manager needs about one repository in one call: each
// local branch with its tip, date, upstream, worktree, default and merged
// marks and how far it is ahead; each remote-tracking branch; the remotes; and
// which branch is the default and why.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// How the inventory's default branch was chosen.
enum class DefaultBranchSource { OriginHead, LocalMain, LocalMaster, None };

constexpr std::array<std::pair<DefaultBranchSource, std::string_view>, 4> enum_names(DefaultBranchSource) {
  return {{{DefaultBranchSource::OriginHead, "origin_head"},
           {DefaultBranchSource::LocalMain, "local_main"},
           {DefaultBranchSource::LocalMaster, "local_master"},
           {DefaultBranchSource::None, "none"}}};
}

struct LocalBranchInfo {
  std::string name;  ///< without "refs/heads/"
  std::string head;  ///< full object id of the tip
  std::int64_t committer_unix = 0;
  std::optional<std::string> upstream;  ///< short form, e.g. "origin/main", existing or not
  std::optional<std::string> worktree_path;
  bool is_current = false;
  bool is_default = false;
  bool merged_into_default = false;
  std::optional<std::uint32_t> ahead_of_default;
  bool ahead_truncated = false;                    ///< left out of the bounded counting, so no count
  std::optional<std::uint32_t> ahead_of_upstream;  ///< merged branches only

  static constexpr std::string_view record_name = "LocalBranchInfo";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("head", self.head);
    f.field("committer_unix", self.committer_unix);
    f.nullable("upstream", self.upstream);
    f.nullable("worktree_path", self.worktree_path);
    f.field("is_current", self.is_current);
    f.field("is_default", self.is_default);
    f.field("merged_into_default", self.merged_into_default);
    f.nullable("ahead_of_default", self.ahead_of_default);
    f.field("ahead_truncated", self.ahead_truncated);
    f.nullable("ahead_of_upstream", self.ahead_of_upstream);
  }
  friend bool operator==(const LocalBranchInfo&, const LocalBranchInfo&) = default;
};

struct RemoteBranchInfo {
  std::string remote;
  std::string name;  ///< the branch within the remote
  std::string ref;   ///< "{remote}/{name}"
  std::string head;
  std::int64_t committer_unix = 0;

  static constexpr std::string_view record_name = "RemoteBranchInfo";
  static void fields(auto& f, auto& self) {
    f.field("remote", self.remote);
    f.field("name", self.name);
    f.field("ref", self.ref);
    f.field("head", self.head);
    f.field("committer_unix", self.committer_unix);
  }
  friend bool operator==(const RemoteBranchInfo&, const RemoteBranchInfo&) = default;
};

struct BranchInventory {
  std::string working_dir;  ///< as the caller passed it
  std::optional<std::string> current_branch;
  std::optional<std::string> default_branch;
  DefaultBranchSource default_source = DefaultBranchSource::None;
  std::vector<std::string> remotes_configured;
  std::vector<LocalBranchInfo> locals;    ///< in for-each-ref order
  std::vector<RemoteBranchInfo> remotes;  ///< in for-each-ref order

  // Every key is written, absent values as null.
  static constexpr std::string_view record_name = "BranchInventory";
  static void fields(auto& f, auto& self) {
    f.field("working_dir", self.working_dir);
    f.nullable("current_branch", self.current_branch);
    f.nullable("default_branch", self.default_branch);
    f.field("default_source", self.default_source);
    f.field("remotes_configured", self.remotes_configured);
    f.field("locals", self.locals);
    f.field("remotes", self.remotes);
  }
  friend bool operator==(const BranchInventory&, const BranchInventory&) = default;
};

/// The most unmerged branches whose commits ahead of the default branch are
/// counted one by one when git cannot count them all at once.
inline constexpr std::size_t kMaxAheadCounts = 200;
/// Most git children counting at once.
inline constexpr std::size_t kAheadCountWorkers = 8;

/// The inventory of the repository at `working_dir`. Only the main listing can
/// fail ("git for-each-ref failed: {}"); every other read degrades to an empty
/// or absent value.
Result<BranchInventory, GitError> branch_inventory(const std::string& working_dir);

}  // namespace tavrin::engine::git
