#pragma once

// Sends IDE events (agent file activity, diagnostics, ...) to the remote
// clients that watch a scope, a work item's id.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/json_value.hpp"

namespace tavrin::engine::lsp {

struct IdeEvent {
  std::string kind;
  /// The work-item id the event belongs to.
  std::string scope;
  core::JsonValue payload;
};

class IdeEventPublisher {
 public:
  /// Hands each event to the remote watchers' link.
  using Deliver = std::function<void(IdeEvent)>;

  explicit IdeEventPublisher(Deliver deliver) : deliver_(std::move(deliver)) {}

  /// Sends `payload` as an IDE event of `kind` to the watchers of `scope`.
  void publish(std::string kind, std::string scope, core::JsonValue payload) const {
    if (deliver_) deliver_(IdeEvent{std::move(kind), std::move(scope), std::move(payload)});
  }

  /// Waits at most `limit` for every published event to be handed on; true
  /// when confirmed. Delivery is synchronous, so nothing is ever left over.
  bool drain(std::chrono::milliseconds /*limit*/) const { return true; }

  /// The document paths remote editors watch, under one lock. Readers hold
  /// it only for a membership or emptiness test, never while publishing.
  struct LspWatchState {
    std::mutex mutex;
    std::set<std::string, std::less<>> documents;
  };
  LspWatchState& lsp_watch() const { return lsp_watch_; }

  /// Remote watchers of a stream (a task run, a debug session) keep a lease
  /// that lasts until `deadline`.
  void grant_lease(std::string key, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(leases_mutex_);
    leases_[std::move(key)] = deadline;
  }
  /// True while the key's lease has not run out; a lease found expired is
  /// removed on the way.
  bool has_live_lease(const std::string& key) const {
    {
      std::shared_lock lock(leases_mutex_);
      auto it = leases_.find(key);
      if (it == leases_.end()) return false;
      if (std::chrono::steady_clock::now() < it->second) return true;
    }
    std::unique_lock lock(leases_mutex_);
    auto it = leases_.find(key);
    if (it != leases_.end() && std::chrono::steady_clock::now() >= it->second) leases_.erase(it);
    return false;
  }
  /// The number of leases held, expired ones not yet noticed included.
  std::size_t lease_count() const {
    std::shared_lock lock(leases_mutex_);
    return leases_.size();
  }

 private:
  Deliver deliver_;
  mutable LspWatchState lsp_watch_;
  mutable std::shared_mutex leases_mutex_;
  mutable std::map<std::string, std::chrono::steady_clock::time_point> leases_;
};

}  // namespace tavrin::engine::lsp
