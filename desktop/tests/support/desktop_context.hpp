#pragma once

// An engine context over a temporary data root (HOME pointed at a temporary
// folder too), held in the AppState of a recording shell.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "core/work_item.hpp"
#include "desktop/tests/support/recording_shell.hpp"
#include "engine/app_context.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::desktop::testing {

class NullSink : public engine::EventSink {
 public:
  Result<void, engine::EmitError> emit(engine::EngineEvent) override { return {}; }
};

class DesktopContext {
 public:
  DesktopContext() {
    std::filesystem::create_directories(dir_ / "home");
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    paths = core::StoragePaths::create(dir_ / "root");
    context = engine::AppContext::create(engine::ContextConfig{paths, {}}, std::make_shared<NullSink>(), {});
    shell->app = std::make_shared<AppState>(AppState{context});
    shell->auth = std::make_shared<AuthState>();
  }
  ~DesktopContext() {
    shell.reset();
    context.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }
  /// A work item of `kind` saved and cached; a codex session unless told.
  core::WorkItemFull store_work_item(core::WorkItemStatus status = core::WorkItemStatus::Waiting,
                                     core::WorkItemKind kind = core::InteractiveKind{core::AgentBinding{
                                         "codex", std::nullopt, {}}},
                                     std::optional<std::string> reasoning_effort = std::nullopt) {
    core::WorkItemFull w;
    w.id = core::Uuid::new_v4();
    w.name = "session";
    w.status = status;
    w.project_id = core::Uuid::new_v4();
    w.created_at = core::now();
    w.kind = std::move(kind);
    w.reasoning_effort = std::move(reasoning_effort);
    context->persist_work_item(w);
    return w;
  }

  DesktopContext(const DesktopContext&) = delete;
  DesktopContext& operator=(const DesktopContext&) = delete;

  core::StoragePaths paths;
  std::shared_ptr<engine::AppContext> context;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();

 private:
  tavrin::testing::TempDir temp_{"tavrin-desktop"};
  std::filesystem::path dir_ = temp_.path();
  std::optional<std::string> old_home_;
};

}  // namespace tavrin::desktop::testing
