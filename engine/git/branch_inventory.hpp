#pragma once

// Everything a branch manager needs about one repository in one call: each
// local branch with its tip, date, upstream, worktree, default and merged
// marks and how far it is ahead; each remote-tracking branch; the remotes; and
// which branch is the default and why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// How the inventory's default branch was chosen.
enum class DefaultBranchSource { OriginHead, LocalMain, LocalMaster, None };

/// "origin_head", "local_main", "local_master" or "none".
std::string_view default_branch_source_text(DefaultBranchSource source);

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

  friend bool operator==(const LocalBranchInfo&, const LocalBranchInfo&) = default;
};

struct RemoteBranchInfo {
  std::string remote;
  std::string name;  ///< the branch within the remote
  std::string ref;   ///< "{remote}/{name}"
  std::string head;
  std::int64_t committer_unix = 0;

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

  friend bool operator==(const BranchInventory&, const BranchInventory&) = default;
};

void to_json(nlohmann::ordered_json& json, const LocalBranchInfo& branch);
void to_json(nlohmann::ordered_json& json, const RemoteBranchInfo& branch);
/// Every key present, in declaration order; absent values written as null.
void to_json(nlohmann::ordered_json& json, const BranchInventory& inventory);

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
