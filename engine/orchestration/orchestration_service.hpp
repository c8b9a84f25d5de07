#pragma once

// Orchestration runs: built over the data root, the delegation inbox and the
// work-item cache; its operations come with the orchestration subsystems.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

#include "engine/delegation/delegation_inbox_service.hpp"

namespace tavrin::engine::work_items {
class WorkItemCache;
}  // namespace tavrin::engine::work_items

namespace tavrin::engine::orchestration {

class OrchestrationService {
 public:
  OrchestrationService(std::filesystem::path root,
                       std::shared_ptr<engine::delegation::DelegationInboxService> inbox,
                       std::shared_ptr<engine::work_items::WorkItemCache> cache)
      : root_(std::move(root)), inbox_(std::move(inbox)), cache_(std::move(cache)) {}

  const std::filesystem::path& root() const { return root_; }

  /// The catalogue of gate questions. The gate store comes with the
  /// orchestration storage; until then reading it fails as not available.
  Result<void, std::string> gate_catalog() const {
    return unexpected(std::string("the orchestration gate catalogue is not available in this build"));
  }

  /// Resolves the gate behind a gate question with its (trimmed) answer.
  /// The gate store comes with the orchestration storage; until then
  /// answering fails as not available and the question stays pending.
  Result<void, std::string> answer_gate(std::string_view /*question_id*/, std::string_view /*answer*/) const {
    return unexpected(std::string("orchestration gate answers are not available in this build"));
  }

 private:
  std::filesystem::path root_;
  std::shared_ptr<engine::delegation::DelegationInboxService> inbox_;
  std::shared_ptr<engine::work_items::WorkItemCache> cache_;
};

}  // namespace tavrin::engine::orchestration
