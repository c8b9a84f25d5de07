#pragma once

// An engine context over a temporary data root (with HOME pointed at a
// temporary folder too), a sink that records every event, and small makers of
// work items, for the engine context's tests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::testing {

/// Keeps every event it is given.
class RecordingSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return {};
  }
  std::vector<EngineEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// The work items of the work-item updated events, in order.
  std::vector<core::WorkItemFull> updated_items() const {
    std::vector<core::WorkItemFull> items;
    for (const auto& event : events()) {
      if (const auto* kind = std::get_if<WorkItemEvent>(&event.kind())) {
        if (const auto* updated = std::get_if<WorkItemUpdated>(kind)) items.push_back(updated->work_item);
      }
    }
    return items;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<EngineEvent> events_;
};

class ContextTest : public ::testing::Test {
 protected:
  /// Builds the context; call again after changing `host_type_` or the files.
  void build(HostHandles extra = {}) {
    ctx_.reset();
    HostHandles host = std::move(extra);
    host.projects_dir = paths_.projects;
    if (!host.relay_connection) host.relay_connection = relay_;
    host.encryption_manager = encryption_;
    host.sequence_manager = sequences_;
    if (!host.runtime) host.runtime = runtime_.get();
    if (!host.harness_registry) host.harness_registry = registry_;
    ctx_ = AppContext::create(ContextConfig{paths_, {}}, sink_, std::move(host));
  }

  /// A ready interactive work item of project `project_` in `dir`.
  core::WorkItemFull item(std::string name, std::string dir = {},
                          core::WorkItemStatus status = core::WorkItemStatus::Ready) {
    core::WorkItemFull w;
    w.id = core::Uuid::new_v4();
    w.name = std::move(name);
    w.status = status;
    w.working_directory = std::move(dir);
    w.project_id = project_;
    w.created_at = core::now();
    w.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
    return w;
  }

  // HOME is a private temporary home for the whole test program (git needs one too).
  bool isolated_ = (tavrin::testing::isolate_git_environment(), true);
  tavrin::testing::TempDir root_dir_{"tavrin-root"};
  tavrin::testing::ScopedEnv root_env_{"TAVRIN_ROOT", root_dir_.path().string()};
  core::StoragePaths paths_ = core::StoragePaths::create(root_dir_.path());
  std::unique_ptr<core::Runtime> runtime_ = std::make_unique<core::Runtime>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  /// The harnesses of every context the test builds.
  std::shared_ptr<adapters::HarnessRegistry> registry_ = std::make_shared<adapters::HarnessRegistry>();
  std::shared_ptr<cloud::SharedRelayConnection> relay_ =
      std::make_shared<cloud::SharedRelayConnection>("desktop");
  std::shared_ptr<cloud::EncryptionManager> encryption_ = std::make_shared<cloud::EncryptionManager>();
  std::shared_ptr<cloud::SequenceManager> sequences_ = std::make_shared<cloud::SequenceManager>();
  core::Uuid project_ = core::Uuid::new_v4();
  std::shared_ptr<AppContext> ctx_;
};

}  // namespace tavrin::engine::testing
