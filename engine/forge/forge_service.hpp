#pragma once

// Pull-request operations over the forge clients, with their caches. Built
// over the instance and token stores, the API table, the audit log and access
// to the worktree registry; the operations come with the forge subsystems.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/forge/forge_api.hpp"
#include "engine/forge/forge_instance_store.hpp"
#include "engine/forge/forge_token_store.hpp"

namespace tavrin::engine::forge {

/// What the forge service may ask of the worktree registry.
struct WorktreeAccess {
  /// Marks a worktree's pull-request state for refresh (urgently when set).
  std::function<void(const std::string& worktree_path, bool urgent)> mark_forge_dirty;
};

class ForgeService {
 public:
  ForgeService(std::filesystem::path root, std::shared_ptr<ForgeInstanceStore> instances,
               std::shared_ptr<ForgeTokenStore> tokens, ForgeApiTable apis, std::filesystem::path audit_log,
               WorktreeAccess worktrees)
      : root_(std::move(root)),
        instances_(std::move(instances)),
        tokens_(std::move(tokens)),
        apis_(std::move(apis)),
        audit_log_(std::move(audit_log)),
        worktrees_(std::move(worktrees)) {}

  const ForgeApiTable& apis() const { return apis_; }
  const std::filesystem::path& audit_log() const { return audit_log_; }
  const ForgeInstanceStore& instances() const { return *instances_; }
  const ForgeTokenStore& tokens() const { return *tokens_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<ForgeInstanceStore> instances_;
  std::shared_ptr<ForgeTokenStore> tokens_;
  ForgeApiTable apis_;
  std::filesystem::path audit_log_;
  WorktreeAccess worktrees_;
};

}  // namespace tavrin::engine::forge
