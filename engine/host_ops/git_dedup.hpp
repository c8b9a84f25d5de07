#pragma once

// The in-flight join of remote git reads: several clients looking at one
// working directory tend to ask for the same read at the same moment. The
// first request for a (subtype, directory) pair leads and runs the operation;
// requests arriving while it runs follow and get a copy of its reply. Also the
// check that a working directory is one of its repository's live worktrees.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/git/git_error.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::host_ops {

/// A leader's reply: its success payload, or the error text of its operation.
using DedupReply = Result<nlohmann::json, std::string>;

/// Why a follower got no reply.
struct DedupFailure {
  enum class Kind { Timeout, LeaderDropped, Lagged };
  Kind kind;

  /// "dedup_timeout", "dedup_leader_dropped" or "dedup_lagged".
  std::string_view code() const;
  /// "dedup leader unavailable: {code}", as the handler answers.
  std::string display() const;
  friend bool operator==(const DedupFailure&, const DedupFailure&) = default;
};

/// True for the subtypes that go through the join: the status, branch, stash,
/// remote and worktree listings always, "git_pr_status" unless forced.
bool is_joined_subtype(std::string_view subtype, std::optional<bool> force = std::nullopt);

/// The process-wide map of reads in flight. Thread-safe.
class GitDedup {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    /// How long a follower waits for its leader.
    std::chrono::milliseconds follower_wait{30'000};
    /// A leader this old (in whole seconds) no longer takes followers.
    std::chrono::seconds leader_lifetime{30};
    /// Capacity of each leader's reply channel.
    std::size_t channel_capacity = 16;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  /// A request that joined a running leader.
  class Follower {
   public:
    Follower(Follower&&) noexcept;
    Follower& operator=(Follower&&) noexcept;
    ~Follower();

   private:
    friend class GitDedup;
    struct Impl;
    explicit Follower(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
  };

  GitDedup();
  explicit GitDedup(Options options);
  ~GitDedup();
  GitDedup(const GitDedup&) = delete;
  GitDedup& operator=(const GitDedup&) = delete;

  /// Joins the leader of (subtype, dir), both as the request gave them; none
  /// means the caller is now the leader and must `publish` its reply.
  std::optional<Follower> join_or_lead(std::string_view subtype, std::string_view dir);

  /// Waits for the leader's reply, at most the follower wait.
  Result<DedupReply, DedupFailure> await_leader(Follower& follower);

  /// The leader's last step: removes the entry stored under (subtype, dir),
  /// whoever created it, and sends `reply` to its followers.
  void publish(std::string_view subtype, std::string_view dir, const DedupReply& reply);

  /// Runs `operation` once for concurrent identical requests: as leader (then
  /// publishes its reply) or as follower (then returns the leader's reply, or
  /// the error "dedup leader unavailable: {code}").
  DedupReply run(std::string_view subtype, std::string_view dir,
                 const std::function<DedupReply()>& operation);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The repository's worktrees without stored metadata (see
/// `git::list_worktrees_plain_blocking`).
Result<std::vector<git::worktrees::WorktreeInfo>, git::GitError> list_worktrees_plain(
    const std::filesystem::path& dir);

/// Succeeds when `working_dir` is one of the live worktrees of its repository.
/// Errors: "working_dir is not an accessible git worktree", the listing's
/// error, "working_dir is not in the live Git worktree inventory".
Result<void, git::GitError> verify_live_worktree(const std::filesystem::path& working_dir);

}  // namespace tavrin::engine::host_ops
