#include "engine/host_ops/git_dedup.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/broadcast.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::host_ops {

namespace fs = std::filesystem;

std::string_view DedupFailure::code() const {
  switch (kind) {
    case Kind::Timeout:
      return "dedup_timeout";
    case Kind::LeaderDropped:
      return "dedup_leader_dropped";
    case Kind::Lagged:
      return "dedup_lagged";
  }
  return "dedup_timeout";
}

std::string DedupFailure::display() const {
  return "dedup leader unavailable: " + std::string(code());
}

bool is_joined_subtype(std::string_view subtype, std::optional<bool> force) {
  static constexpr std::string_view kAlways[] = {"request_git_status", "git_branches",
                                                 "git_branches_all",   "git_stash_list",
                                                 "git_remote_list",    "git_worktree_list"};
  for (std::string_view joined : kAlways) {
    if (subtype == joined) return true;
  }
  return subtype == "git_pr_status" && force != true;
}

struct GitDedup::Follower::Impl {
  core::BroadcastReceiver<DedupReply> receiver;
};

GitDedup::Follower::Follower(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GitDedup::Follower::Follower(Follower&&) noexcept = default;
GitDedup::Follower& GitDedup::Follower::operator=(Follower&&) noexcept = default;
GitDedup::Follower::~Follower() = default;

struct GitDedup::State {
  struct Entry {
    core::BroadcastSender<DedupReply> sender;
    Clock::time_point started;
  };
  Options options;
  std::mutex mutex;  // held only to look up, insert or remove; never while git runs
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> in_flight;
};

GitDedup::GitDedup() : GitDedup(Options{}) {}
GitDedup::GitDedup(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}
GitDedup::~GitDedup() = default;

std::optional<GitDedup::Follower> GitDedup::join_or_lead(std::string_view subtype, std::string_view dir) {
  auto now = state_->options.now();
  std::lock_guard lock(state_->mutex);
  auto key = std::make_pair(std::string(subtype), std::string(dir));
  auto it = state_->in_flight.find(key);
  // A leader that never published, or that is taking too long, stops taking followers.
  if (it != state_->in_flight.end() && std::chrono::duration_cast<std::chrono::seconds>(
                                           now - it->second.started) >= state_->options.leader_lifetime) {
    state_->in_flight.erase(it);
    it = state_->in_flight.end();
  }
  if (it != state_->in_flight.end()) {
    return Follower(std::make_unique<Follower::Impl>(Follower::Impl{it->second.sender.subscribe()}));
  }
  auto [sender, unused] = core::broadcast<DedupReply>(state_->options.channel_capacity);
  state_->in_flight.emplace(std::move(key), State::Entry{std::move(sender), now});
  return std::nullopt;
}

Result<DedupReply, DedupFailure> GitDedup::await_leader(Follower& follower) {
  auto message = follower.impl_->receiver.recv_for(state_->options.follower_wait);
  if (message) return std::move(*message);
  switch (message.error().kind) {
    case core::RecvError::Kind::Lagged:
      return unexpected(DedupFailure{DedupFailure::Kind::Lagged});
    case core::RecvError::Kind::Closed:
      return unexpected(DedupFailure{DedupFailure::Kind::LeaderDropped});
    default:
      return unexpected(DedupFailure{DedupFailure::Kind::Timeout});
  }
}

void GitDedup::publish(std::string_view subtype, std::string_view dir, const DedupReply& reply) {
  std::optional<core::BroadcastSender<DedupReply>> sender;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->in_flight.find(std::make_pair(std::string(subtype), std::string(dir)));
    if (it == state_->in_flight.end()) return;
    sender = std::move(it->second.sender);
    state_->in_flight.erase(it);
  }
  // No follower is fine; dropping the sender then closes the channel.
  (void)sender->send(reply);
}

DedupReply GitDedup::run(std::string_view subtype, std::string_view dir,
                         const std::function<DedupReply()>& operation) {
  if (auto follower = join_or_lead(subtype, dir)) {
    auto reply = await_leader(*follower);
    if (!reply) return unexpected(reply.error().display());
    return std::move(*reply);
  }
  DedupReply reply = operation();
  publish(subtype, dir, reply);
  return reply;
}

Result<std::vector<git::worktrees::WorktreeInfo>, git::GitError> list_worktrees_plain(const fs::path& dir) {
  return git::worktrees::list_worktrees_plain_blocking(dir);
}

Result<void, git::GitError> verify_live_worktree(const fs::path& working_dir) {
  std::error_code error;
  fs::path canonical = fs::canonical(working_dir, error);
  if (error) return unexpected(git::GitError("working_dir is not an accessible git worktree"));
  auto worktrees = TAVRIN_TRY_VALUE(list_worktrees_plain(working_dir));
  for (const git::worktrees::WorktreeInfo& worktree : worktrees) {
    fs::path listed = fs::canonical(worktree.path, error);
    if (!error && listed == canonical) return {};
  }
  return unexpected(git::GitError("working_dir is not in the live Git worktree inventory"));
}

}  // namespace tavrin::engine::host_ops
