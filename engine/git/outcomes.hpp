#pragma once

// The outcomes of git operations that may stop part-way: a merge, pull,
// rebase, cherry-pick or revert that git stops with conflicts succeeds with an
// outcome saying so. Each outcome is a union tagged by "kind"; the members
// below are shared between them.

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/record.hpp"

namespace tavrin::engine::git {

/// git found nothing to do.
struct AlreadyUpToDate {
  static constexpr std::string_view record_name = "AlreadyUpToDate";
  static constexpr std::string_view tag = "already_up_to_date";
  static void fields(auto&, auto&) {}
  friend bool operator==(const AlreadyUpToDate&, const AlreadyUpToDate&) = default;
};

/// The branch was fast-forwarded to `hash` (empty when HEAD could not be read).
struct FastForward {
  std::string hash;
  static constexpr std::string_view record_name = "FastForward";
  static constexpr std::string_view tag = "fast_forward";
  static void fields(auto& f, auto& self) { f.field("hash", self.hash); }
  friend bool operator==(const FastForward&, const FastForward&) = default;
};

/// A merge commit was made; `hash` is HEAD afterwards.
struct Merged {
  std::string hash;
  static constexpr std::string_view record_name = "Merged";
  static constexpr std::string_view tag = "merged";
  static void fields(auto& f, auto& self) { f.field("hash", self.hash); }
  friend bool operator==(const Merged&, const Merged&) = default;
};

/// The branch was replayed; `hash` is HEAD afterwards.
struct Rebased {
  std::string hash;
  static constexpr std::string_view record_name = "Rebased";
  static constexpr std::string_view tag = "rebased";
  static void fields(auto& f, auto& self) { f.field("hash", self.hash); }
  friend bool operator==(const Rebased&, const Rebased&) = default;
};

/// git stopped with conflicts; the repository is left mid-operation.
struct Conflicts {
  static constexpr std::string_view record_name = "Conflicts";
  static constexpr std::string_view tag = "conflicts";
  static void fields(auto&, auto&) {}
  friend bool operator==(const Conflicts&, const Conflicts&) = default;
};

/// Why a reviewed local merge was refused.
enum class MergeRejectCode { DirtyDestination, OperationInProgress, BranchMoved, HeadMoved, BadRef };

constexpr std::array<std::pair<MergeRejectCode, std::string_view>, 5> enum_names(MergeRejectCode) {
  return {{{MergeRejectCode::DirtyDestination, "dirty_destination"},
           {MergeRejectCode::OperationInProgress, "operation_in_progress"},
           {MergeRejectCode::BranchMoved, "branch_moved"},
           {MergeRejectCode::HeadMoved, "head_moved"},
           {MergeRejectCode::BadRef, "bad_ref"}}};
}

/// A reviewed merge refused because the repository changed since the review;
/// nothing was changed.
struct MergeRejected {
  MergeRejectCode code = MergeRejectCode::BranchMoved;
  std::string message;
  static constexpr std::string_view record_name = "Rejected";
  static constexpr std::string_view tag = "rejected";
  static void fields(auto& f, auto& self) {
    f.field("code", self.code);
    f.field("message", self.message);
  }
  friend bool operator==(const MergeRejected&, const MergeRejected&) = default;
};

/// A picked or reverted commit was applied and committed as `hash`.
struct AppliedClean {
  std::string hash;
  static constexpr std::string_view record_name = "Clean";
  static constexpr std::string_view tag = "clean";
  static void fields(auto& f, auto& self) { f.field("hash", self.hash); }
  friend bool operator==(const AppliedClean&, const AppliedClean&) = default;
};

/// git succeeded but HEAD did not move.
struct AppliedEmpty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr std::string_view tag = "empty";
  static void fields(auto&, auto&) {}
  friend bool operator==(const AppliedEmpty&, const AppliedEmpty&) = default;
};

/// What `merge` did.
using MergeResult = std::variant<AlreadyUpToDate, FastForward, Merged, Conflicts>;
constexpr core::TaggedUnion tagged_union(std::type_identity<MergeResult>) {
  return {"MergeResult", "kind"};
}

/// What `merge_local` did, or why it refused.
using MergeLocalResult = std::variant<AlreadyUpToDate, FastForward, Merged, Conflicts, MergeRejected>;
constexpr core::TaggedUnion tagged_union(std::type_identity<MergeLocalResult>) {
  return {"MergeLocalResult", "kind"};
}

/// What `pull` did.
using PullOutcome = std::variant<AlreadyUpToDate, FastForward, Merged, Rebased, Conflicts>;
constexpr core::TaggedUnion tagged_union(std::type_identity<PullOutcome>) {
  return {"PullOutcome", "kind"};
}

/// What `rebase` did.
using RebaseResult = std::variant<AlreadyUpToDate, Rebased, Conflicts>;
constexpr core::TaggedUnion tagged_union(std::type_identity<RebaseResult>) {
  return {"RebaseResult", "kind"};
}

/// What a cherry-pick or revert did.
using CommitApplyOutcome = std::variant<AppliedClean, Conflicts, AppliedEmpty>;
constexpr core::TaggedUnion tagged_union(std::type_identity<CommitApplyOutcome>) {
  return {"CommitApplyOutcome", "kind"};
}

}  // namespace tavrin::engine::git
