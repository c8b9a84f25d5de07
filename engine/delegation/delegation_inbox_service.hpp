#pragma once

// The per-owner durable inbox of delegation events under the data root.

#include <filesystem>
#include <memory>
#include <mutex>

#include "engine/delegation/delegation_remote_service.hpp"

namespace tavrin::engine::delegation {

class DelegationInboxService {
 public:
  explicit DelegationInboxService(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  /// Binds the remote service once; false (nothing changes) when already bound.
  bool bind_remote(std::weak_ptr<DelegationRemoteService> remote) {
    std::lock_guard lock(mutex_);
    if (bound_) return false;
    bound_ = true;
    remote_ = std::move(remote);
    return true;
  }
  /// The bound remote service, or null.
  std::shared_ptr<DelegationRemoteService> remote() const {
    std::lock_guard lock(mutex_);
    return remote_.lock();
  }

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  bool bound_ = false;
  std::weak_ptr<DelegationRemoteService> remote_;
};

}  // namespace tavrin::engine::delegation
