#pragma once

// An engine context over a temporary data root, as the daemon builds one, for
// the daemon's component tests; and the work items and session logs they
// store. Header-only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/storage_paths.hpp"
#include "core/time.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/dispatcher.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::testing {

/// Lets every line through to captures (not to standard error) for a scope.
class VerboseLog {
 public:
  VerboseLog() {
    core::log::LogConfig config;
    config.filter = "debug";
    config.to_stderr = false;
    (void)core::log::init(config);
  }
  ~VerboseLog() {
    core::log::LogConfig config;
    config.filter = "warn";
    (void)core::log::init(config);
  }
  VerboseLog(const VerboseLog&) = delete;
  VerboseLog& operator=(const VerboseLog&) = delete;
};

class NullEventSink : public engine::EventSink {
 public:
  Result<void, engine::EmitError> emit(engine::EngineEvent) override { return {}; }
};

struct DaemonContext {
  TempDir root;
  ScopedEnv root_env{"TAVRIN_ROOT", root.str()};
  ScopedEnv home_env{"HOME", (root.path() / "home").string()};
  core::StoragePaths paths = core::StoragePaths::create(root.path());
  std::unique_ptr<core::Runtime> runtime = std::make_unique<core::Runtime>(core::Runtime::Options{2, 8, {}});
  std::shared_ptr<engine::AppContext> ctx;

  DaemonContext() {
    engine::HostHandles host;
    host.projects_dir = paths.projects;
    host.relay_connection = std::make_shared<engine::cloud::SharedRelayConnection>("cli");
    host.encryption_manager = std::make_shared<engine::cloud::EncryptionManager>();
    host.sequence_manager = std::make_shared<engine::cloud::SequenceManager>();
    host.runtime = runtime.get();
    ctx = engine::AppContext::create(engine::ContextConfig{paths, {}}, std::make_shared<NullEventSink>(),
                                     std::move(host));
  }
  ~DaemonContext() {
    ctx.reset();
    runtime->shutdown();
  }

  /// An interactive item stored with `status`, its session log at `log` when given.
  core::WorkItemFull store(core::WorkItemStatus status, std::optional<std::string> log = std::nullopt) {
    core::WorkItemFull item;
    item.id = core::Uuid::new_v4();
    item.name = "item";
    item.status = status;
    item.project_id = core::Uuid::new_v4();
    item.created_at = core::now();
    item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::move(log), {}}};
    EXPECT_TRUE(ctx->work_items->save(item));
    return item;
  }

  /// A session log holding a tool call without result and a pending permission.
  std::string open_log(const std::string& name) {
    const auto path = root.path() / "claude" / "sessions" / (name + ".jsonl");
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(core::atomic_write(
        path,
        R"({"id":"r1","timestamp":"2025-01-02T03:04:06Z","type":"tool_use","content":{"tool_id":"t1","tool_name":"Bash","input":{}},"sequence":1})"
        "\n"
        R"({"id":"r2","timestamp":"2025-01-02T03:04:07Z","type":"prompt_pending","content":{"prompt_id":"p1","prompt_kind":"permission","source":"mcp","payload":{}},"sequence":2})"
        "\n"));
    return path.string();
  }
};

}  // namespace tavrin::testing
