// The engine context's operations on live sessions, the relay identity, ACP
// harnesses and assistant sessions.

#include <gtest/gtest.h>

#include "adapters/registry.hpp"
#include "core/log.hpp"
#include "engine/assistants/assistant_wake_service.hpp"
#include "engine/cloud/client_connection.hpp"
#include "engine/harnesses/harness_update_service.hpp"
#include "engine/harnesses/installed_harness_registration.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;

class LiveSessions : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }
  core::WorkItemFull live(std::string name, std::string dir,
                          core::WorkItemStatus status = core::WorkItemStatus::Running,
                          std::optional<std::string> branch = "main") {
    core::WorkItemFull w = item(std::move(name), std::move(dir), status);
    w.branch = std::move(branch);
    EXPECT_TRUE(ctx_->set_work_item(w));
    ctx_->process_manager->track(w.id);
    return w;
  }
  TempDir worktree_;
};

TEST_F(LiveSessions, BranchFollowsTheWorktreeForLiveActiveSessionsOnly) {
  fs::create_directories(worktree_ / "wt");
  fs::create_directory_symlink(worktree_ / "wt", worktree_ / "link");
  const std::string dir = (worktree_ / "wt").string();
  auto running = live("running", dir);
  auto via_link = live("via link", (worktree_ / "link").string(), core::WorkItemStatus::Waiting);
  auto trailing = live("trailing", dir + "/./", core::WorkItemStatus::Ready);
  auto same = live("already there", dir, core::WorkItemStatus::Running, "feature");
  auto paused = live("paused", dir, core::WorkItemStatus::Paused);
  core::WorkItemFull idle = item("not live", dir);
  idle.branch = "main";
  ASSERT_TRUE(ctx_->set_work_item(idle));
  auto elsewhere = live("elsewhere", (worktree_ / "other").string());

  ctx_->update_live_session_branches(dir, std::string("feature"));
  for (const auto* w : {&running, &via_link, &trailing}) {
    EXPECT_EQ(ctx_->get_work_item(w->id)->branch, "feature") << w->name;
    auto on_disk = ctx_->work_items->get(w->id);
    ASSERT_TRUE(on_disk) << w->name;
    EXPECT_EQ(on_disk->branch, "feature");
  }
  for (const auto* w : {&paused, &idle, &elsewhere})
    EXPECT_EQ(ctx_->get_work_item(w->id)->branch, "main") << w->name;
  EXPECT_FALSE(ctx_->work_items->get(same.id));  // neither written ...
  auto published = sink_->updated_items();
  EXPECT_EQ(published.size(), 3u);  // ... nor published

  // An absent branch clears the branch of every candidate.
  ctx_->update_live_session_branches(dir, std::nullopt);
  EXPECT_FALSE(ctx_->get_work_item(running.id)->branch);
  EXPECT_FALSE(ctx_->get_work_item(same.id)->branch);
}

TEST_F(LiveSessions, FailedWriteStillUpdatesTheCacheAndPublishes) {
  const std::string dir = worktree_.path().string();
  auto w = live("w", dir);
  fs::remove_all(paths_.work_items);
  tavrin::testing::write_file(paths_.work_items, "not a folder");
  ctx_->update_live_session_branches(dir, std::string("next"));
  EXPECT_EQ(ctx_->get_work_item(w.id)->branch, "next");
  ASSERT_EQ(sink_->updated_items().size(), 1u);
  EXPECT_EQ(sink_->updated_items()[0].branch, "next");
}

TEST_F(LiveSessions, LiveSessionIdsInADirectory) {
  fs::create_directories(worktree_ / "wt");
  fs::create_directory_symlink(worktree_ / "wt", worktree_ / "link");
  EXPECT_TRUE(ctx_->live_session_ids_in_directory(worktree_ / "wt").empty());
  auto a = live("a", (worktree_ / "wt").string(), core::WorkItemStatus::Stopped);
  core::WorkItemFull not_live = item("b", (worktree_ / "wt").string());
  ASSERT_TRUE(ctx_->set_work_item(not_live));
  EXPECT_EQ(ctx_->live_session_ids_in_directory(worktree_ / "link"), std::vector<core::Uuid>{a.id});
}

TEST_F(LiveSessions, DirectoryWatchersAreSharedAndReleased) {
  fs::create_directories(worktree_ / "wt");
  fs::create_directory_symlink(worktree_ / "wt", worktree_ / "link");
  const auto a = core::Uuid::new_v4();
  const auto b = core::Uuid::new_v4();
  auto first = ctx_->subscribe_dir_status(worktree_ / "wt", a, 600);
  ASSERT_TRUE(first);
  EXPECT_NE(*first, nullptr);
  auto second = ctx_->subscribe_dir_status(worktree_ / "wt", b, 600);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);  // already watched: no new handle

  // A remote watcher whose directory is also reached through a link.
  ASSERT_TRUE(ctx_->dir_status->register_subscriber({std::string("remote-1"), worktree_ / "link", 600}));
  ctx_->dir_status->forget_work_item(a, (worktree_ / "wt").string());
  ctx_->dir_status->forget_work_item(b, (worktree_ / "wt").string());
  EXPECT_EQ(ctx_->dir_status->watcher_count(), 1u);
  ctx_->release_remote_worktree_watcher("remote-1", (worktree_ / "link").string());
  EXPECT_EQ(ctx_->dir_status->watcher_count(), 0u);
  ctx_->release_remote_worktree_watcher("nobody", "/nowhere");  // changes nothing
}

// ---- relay identity ----

class RelayIdentity : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }
};

TEST_F(RelayIdentity, NudgeWakesTheLinksUnlessOfflineOrRevoked) {
  ASSERT_TRUE(log::init({.filter = "debug"}));
  auto link = std::make_shared<cloud::ClientConnection>();
  ctx_->offline_by_choice->store(true);
  {
    log::ScopedCapture capture;
    ctx_->nudge_connectivity();
    EXPECT_TRUE(capture.contains(log::Level::Debug, "connectivity nudge ignored"));
    EXPECT_FALSE(ctx_->relay_wakeup->wait_for(std::chrono::milliseconds(0)));
  }
  ctx_->offline_by_choice->store(false);
  // Two nudges collapse into one stored permit.
  ctx_->nudge_connectivity();
  ctx_->nudge_connectivity();
  EXPECT_TRUE(ctx_->relay_wakeup->wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(ctx_->relay_wakeup->wait_for(std::chrono::milliseconds(0)));

  ctx_->client_link->link = link;
  ctx_->nudge_connectivity();
  EXPECT_TRUE(link->wakeup().wait_for(std::chrono::milliseconds(0)));
  ASSERT_TRUE(log::init({.filter = "info"}));
}

TEST_F(RelayIdentity, ResetStartsOverUnderANewIdentity) {
  auto link = std::make_shared<cloud::ClientConnection>();
  ctx_->client_link->link = link;
  ctx_->cached_link_state->state = "connected";
  encryption_->unlock_for_key();
  relay_->connection.set_connected(true);
  const auto before = ctx_->identity_generation->load();

  ctx_->reset_cloud_link();
  EXPECT_EQ(ctx_->identity_generation->load(), before + 1);  // a task of the old identity sees the change
  EXPECT_FALSE(relay_->connection.connected());
  EXPECT_TRUE(encryption_->is_locked());
  EXPECT_FALSE(ctx_->cached_link_state->state);
  EXPECT_EQ(link->reconnect_requests(), 1u);
  EXPECT_TRUE(ctx_->relay_wakeup->wait_for(std::chrono::milliseconds(0)));
}

// ---- ACP harnesses ----

class FakePipeline : public engine::harnesses::AcpInstallService {
 public:
  Result<engine::harnesses::InstalledHarness, engine::harnesses::AcpInstallError> install(
      const engine::harnesses::AcpInstallRequest& request, const std::vector<engine::harnesses::EnvPair>& env,
      const std::optional<engine::harnesses::InstalledHarness>&,
      const engine::harnesses::AcpInstallProgress&) override {
    last_env = env;
    ++calls;
    if (fail)
      return unexpected(engine::harnesses::AcpInstallError{
          engine::harnesses::AcpInstallError::Kind::DownloadFailed, "boom"});
    engine::harnesses::InstalledHarness row;
    row.id = request.agent.id;
    row.registry_version = request.agent.version;
    row.runner = engine::harnesses::NpxRunner{"pkg", {}, env};
    return row;
  }
  std::vector<engine::harnesses::EnvPair> last_env;
  int calls = 0;
  bool fail = false;
};

class AcpHarnesses : public testing::ContextTest {
 protected:
  void SetUp() override {
    HostHandles host;
    host.acp_install = pipeline_;
    build(std::move(host));
  }
  void install_row(std::string id, std::string version, std::vector<engine::harnesses::EnvPair> env = {},
                   engine::harnesses::HarnessOrigin origin = engine::harnesses::HarnessOrigin::Managed) {
    engine::harnesses::InstalledHarness row;
    row.id = std::move(id);
    row.display_name = row.id;
    row.color = "#123456";
    row.registry_version = std::move(version);
    row.runner = engine::harnesses::NpxRunner{"pkg", {}, std::move(env)};
    row.added_at = "2024-01-01T00:00:00Z";
    row.origin = origin;
    file_.harnesses.push_back(row);
    ASSERT_TRUE(engine::harnesses::save_installed_harnesses(
        engine::harnesses::installed_harnesses_path(paths_.root), file_));
  }
  engine::harnesses::AcpInstallRequest request(std::string id, std::string version, bool upgrade = false) {
    return engine::harnesses::AcpInstallRequest{{std::move(id), std::move(version)}, "npx", {}, upgrade};
  }
  std::shared_ptr<FakePipeline> pipeline_ = std::make_shared<FakePipeline>();
  engine::harnesses::InstalledHarnessFile file_;
};

TEST_F(AcpHarnesses, EnvironmentOfInstalledHarnesses) {
  EXPECT_EQ(ctx_->get_acp_harness_env("codex").error().display(), "codex is a built-in");
  EXPECT_EQ(ctx_->get_acp_harness_env("nope").error().display(), "nope is not installed");
  install_row("bare", "1.0.0");
  install_row("set", "1.0.0", {{"A", "1"}, {"B", "2"}, {"A", "3"}});
  EXPECT_TRUE(ctx_->get_acp_harness_env("bare")->empty());
  EXPECT_EQ(*ctx_->get_acp_harness_env("set"), (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
}

TEST_F(AcpHarnesses, InstallChecksComeBeforeThePipeline) {
  install_row("agent", "1.2.0");
  install_row("adopted", "1.0.0", {}, engine::harnesses::HarnessOrigin::Adopted);
  const std::string before =
      tavrin::testing::read_file(engine::harnesses::installed_harnesses_path(paths_.root));
  struct Case {
    engine::harnesses::AcpInstallRequest request;
    std::string code;
    std::string message;
  };
  auto with_env = [&](std::string name) {
    auto r = request("fresh", "1.0.0");
    r.extra_env[name] = "x";
    return r;
  };
  const std::vector<Case> cases = {
      {request("agent", "1.3.0"), "AlreadyInstalled", "agent is already installed"},
      {request("agent", "1.2.0", true), "AlreadyInstalled", "agent is already installed and up to date"},
      {request("agent", "latest", true), "AlreadyInstalled",
       "agent is already installed; catalog and installed versions cannot be compared"},
      {request("adopted", "2.0.0", true), "AdoptedManualUpdate",
       "adopted was adopted from your PATH; update it with the tool that installed it"},
      {request("gemini", "1.0.0"), "BuiltinCollision", "gemini collides with a built-in id"},
      {request("..", "1.0.0"), "InvalidIdForFilesystem", ".. is not a safe id"},
      {request("has space", "1.0.0"), "InvalidIdForFilesystem", "has space is not a safe id"},
      {request(std::string(65, 'a'), "1.0.0"), "InvalidIdForFilesystem",
       std::string(65, 'a') + " is not a safe id"},
      {with_env("1ABC"), "EnvKeyInvalid", "env key '1ABC' is not a valid identifier"},
      {with_env("MY-VAR"), "EnvKeyInvalid", "env key 'MY-VAR' is not a valid identifier"},
  };
  for (const auto& c : cases) {
    auto result = ctx_->install_acp_harness(c.request, {});
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().display(), c.message);
  }
  EXPECT_EQ(pipeline_->calls, 0);
  EXPECT_EQ(tavrin::testing::read_file(engine::harnesses::installed_harnesses_path(paths_.root)), before);
  EXPECT_TRUE(ctx_->install_acp_harness(request(std::string(64, 'a'), "1.0.0"), {}));
}

TEST_F(AcpHarnesses, RemoteCallersCannotChangeHowProgramsLoad) {
  for (std::string name :
       {"LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES", "NODE_OPTIONS", "PATH"}) {
    auto r = request("fresh", "1.0.0");
    r.extra_env[name] = "/tmp/evil";
    auto remote = ctx_->install_acp_harness(r, {}, Caller::Remote);
    ASSERT_FALSE(remote) << name;
    EXPECT_EQ(remote.error().code(), "EnvKeyInvalid");
    EXPECT_EQ(remote.error().display(),
              "env key '" + name + "' cannot be set remotely: it changes how programs are loaded");
  }
  EXPECT_EQ(pipeline_->calls, 0);
  auto r = request("fresh", "1.0.0");
  r.extra_env["NODE_OPTIONS"] = "--max-old-space-size=4096";
  EXPECT_TRUE(ctx_->install_acp_harness(r, {}, Caller::Local));
  r.extra_env = {{"API_KEY", "k"}};
  EXPECT_TRUE(ctx_->install_acp_harness(r, {}, Caller::Remote));
}

TEST_F(AcpHarnesses, UpgradesMergeTheEnvironmentAndRecordTheOutcome) {
  install_row("agent", "2024.9", {{"A", "old"}, {"B", "keep"}});
  auto r = request("agent", "2024.10", true);
  r.extra_env = {{"A", "new"}, {"C", "added"}};
  ASSERT_TRUE(ctx_->install_acp_harness(r, {}));
  EXPECT_EQ(pipeline_->last_env,
            (std::vector<engine::harnesses::EnvPair>{{"A", "new"}, {"B", "keep"}, {"C", "added"}}));
  EXPECT_EQ(ctx_->harness_update->status("agent")->state, engine::harnesses::HarnessUpdateState::UpToDate);

  pipeline_->fail = true;
  auto failed = ctx_->install_acp_harness(request("agent", "2025.1", true), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "DownloadFailed");
  auto status = ctx_->harness_update->status("agent");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, engine::harnesses::HarnessUpdateState::Failed);
  EXPECT_EQ(status->error->code, "acp_upgrade_failed");
  EXPECT_EQ(status->error->message, "The harness update could not be applied.");
  EXPECT_EQ(status->installed_version, "2024.9");
  EXPECT_EQ(status->latest_version, "2025.1");
  EXPECT_EQ(*status->next_check_at - *status->last_attempted_at, 86'400'000u);
  auto cached = engine::harnesses::load_harness_update_statuses(paths_.root);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->at("agent").state, engine::harnesses::HarnessUpdateState::Failed);

  EXPECT_EQ(ctx_->install_acp_harness(request("agent", "2024.10-beta", true), {}).error().display(),
            "agent is already installed; catalog and installed versions cannot be compared");
}

// ---- assistant sessions ----

class RecordingWake : public assistants::AssistantWakeService {
 public:
  std::optional<assistants::AssistantWakeContext> note_session_status_change(const core::Uuid& id) override {
    calls.push_back("note");
    return assistants::AssistantWakeContext{"assistant", id};
  }
  void on_session_turn_event(const assistants::AssistantWakeContext&) override { calls.push_back("turn"); }
  void spawn_delegation_inbox_wakes(const assistants::AssistantWakeContext&) override {
    calls.push_back("inbox");
  }
  std::vector<std::string> calls;
};

class AssistantSessions : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }
  core::WorkItemFull assistant_item(std::string assistant,
                                    core::WorkItemStatus status = core::WorkItemStatus::Ready) {
    core::WorkItemFull w = item("assistant session", "", status);
    w.kind = core::AssistantKind{core::AgentBinding{"claude-code", std::nullopt, {}}, std::move(assistant),
                                 "Ada", "chat"};
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }
};

TEST_F(AssistantSessions, ReadySessionBecomesRunningOnce) {
  auto w = assistant_item("a1");
  ASSERT_FALSE(ctx_->get_work_item(w.id));
  ctx_->mark_session_running(w.id);
  auto cached = ctx_->get_work_item(w.id);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, core::WorkItemStatus::Running);
  EXPECT_TRUE(cached->last_active_at);
  EXPECT_EQ(ctx_->work_items->get(w.id)->status, core::WorkItemStatus::Running);
  ctx_->mark_session_running(w.id);
  EXPECT_EQ(sink_->updated_items().size(), 1u);
}

TEST_F(AssistantSessions, WakeHooksRunAroundThePublication) {
  auto wake = std::make_shared<RecordingWake>();
  ASSERT_TRUE(ctx_->assistant_wake.set(wake));
  auto w = assistant_item("a1");
  ctx_->mark_session_running(w.id);
  EXPECT_EQ(wake->calls, (std::vector<std::string>{"note", "turn", "inbox"}));

  auto busy = assistant_item("a1", core::WorkItemStatus::Waiting);
  ASSERT_TRUE(ctx_->set_work_item(busy));
  wake->calls.clear();
  ctx_->mark_session_running(busy.id);
  EXPECT_TRUE(wake->calls.empty());
  EXPECT_EQ(ctx_->get_work_item(busy.id)->status, core::WorkItemStatus::Waiting);
  EXPECT_EQ(sink_->updated_items().size(), 1u);
}

TEST_F(AssistantSessions, ListingByAssistantWithActivityTimes) {
  EXPECT_TRUE(ctx_->list_assistant_sessions("nobody")->empty());
  auto never = assistant_item("a1");
  auto active = assistant_item("a1");
  active.last_active_at = active.created_at + std::chrono::hours(1);
  ASSERT_TRUE(ctx_->work_items->save(active));
  auto hidden = assistant_item("a1");
  assistant_item("a2");
  ASSERT_TRUE(ctx_->work_items->save(item("interactive")));
  ctx_->replace_hidden_work_item_ids({hidden.id});

  auto listed = ctx_->list_assistant_sessions("a1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& entry : *listed) {
    if (entry.work_item.id == never.id) {
      EXPECT_EQ(entry.activity_at, never.created_at);
    }
    if (entry.work_item.id == active.id) {
      EXPECT_EQ(entry.activity_at, *active.last_active_at);
    }
    EXPECT_NE(entry.work_item.id, hidden.id);
  }
}

}  // namespace
}  // namespace tavrin::engine
