#pragma once

// The remote side of cross-host delegation. Its operations come with
// cross-host delegation itself; the engine context builds it and hands the
// delegation inbox a weak reference.

#include <filesystem>

namespace tavrin::engine::delegation {

class DelegationRemoteService {
 public:
  explicit DelegationRemoteService(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tavrin::engine::delegation
