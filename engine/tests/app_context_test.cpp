#include "engine/app_context.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/harnesses/codex_update_service.hpp"
#include "engine/harnesses/harness_update_service.hpp"
#include "engine/host/diagnostics_service.hpp"
#include "engine/presentation/session_digest_transport.hpp"
#include "engine/sessions/agent_pid_record.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/task_providers/task_provider_service.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::read_file;
using tavrin::testing::write_file;

class AppContextTest : public testing::ContextTest {};

TEST_F(AppContextTest, FirstStartOnAnEmptyRootBuildsEverythingQuietly) {
  log::ScopedCapture capture;
  build();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(ctx_->is_cli);
  EXPECT_EQ(ctx_->storage_paths(), paths_);
  EXPECT_EQ(*ctx_->paths, paths_);
  EXPECT_EQ(ctx_->agent_pids_dir, paths_.root / "run" / "agent-pids");
  EXPECT_EQ(ctx_->identity_generation->load(), 0u);
  EXPECT_FALSE(ctx_->offline_by_choice->load());
  EXPECT_FALSE(ctx_->codex_update->state().has_value());
  EXPECT_EQ(ctx_->codex_update->client().user_agent, "Tavrin Codex updater");
  EXPECT_EQ(ctx_->harness_update->client().user_agent, "Tavrin harness updater");
  ASSERT_NE(ctx_->diagnostics->client(), nullptr);
  EXPECT_EQ(ctx_->diagnostics->client()->user_agent, "Tavrin/0.1.0");
  EXPECT_EQ(ctx_->diagnostics->client()->timeout, std::chrono::seconds(10));
  EXPECT_EQ(ctx_->task_providers->features(), (task_providers::ReleaseFeatures{false, false}));
  EXPECT_TRUE(ctx_->dispatcher->outstanding_wakes.is_set());
  EXPECT_TRUE(ctx_->dispatcher->routine_runs.is_set());
  EXPECT_TRUE(ctx_->dispatcher->computer_use_gate.is_set());
  EXPECT_FALSE(ctx_->dispatcher->prompt_mirror.is_set());
  EXPECT_FALSE(ctx_->assistant_wake.is_set());
  EXPECT_EQ(ctx_->worktree_registry_instance_id.size(), 36u);
  // Nothing was written but the lock file of the installed-harness reconcile.
  std::vector<std::string> created;
  for (const auto& e : fs::directory_iterator(paths_.root)) created.push_back(e.path().filename().string());
  EXPECT_EQ(created, std::vector<std::string>{"installed-harnesses.lock"});
}

TEST_F(AppContextTest, AStartDropsThePidRecordsOfAgentsThatAreGone) {
  // Left by an engine that crashed: one agent still runs, one has ended.
  const auto dir = paths_.root / "run" / "agent-pids";
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto record = [&](pid_t pid) {
    const auto path = dir / (std::to_string(pid) + ".json");
    write_file(path, R"({"pid":)" + std::to_string(pid) +
                         R"(,"cli_binary":"codex","agent_id":"codex","spawned_at_ms":1,"start_token":")" +
                         engine::sessions::process_start_token(running).value_or("?") + R"("})");
    return path;
  };
  const auto running_record = record(running);
  const auto ended_record = record(ended);

  build();
  EXPECT_TRUE(fs::exists(running_record));
  EXPECT_FALSE(fs::exists(ended_record));
  EXPECT_EQ(::kill(running, 0), 0) << "a live agent is not touched";
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST_F(AppContextTest, TokensAreFreshSecretsPerContext) {
  build();
  const std::string a = ctx_->first_token();
  const std::string b = ctx_->second_token();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(b.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  build();
  EXPECT_NE(ctx_->first_token(), a);
}

TEST_F(AppContextTest, IsCliOnlyForTheExactHostType) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cli", true}, {"desktop", false}, {"CLI", false}, {"cli ", false}};
  for (const auto& [type, expected] : cases) {
    HostHandles host;
    host.relay_connection = std::make_shared<cloud::SharedRelayConnection>(type);
    build(std::move(host));
    EXPECT_EQ(ctx_->is_cli, expected) << type;
  }
  // A connection locked for writing cannot be read without waiting: not the daemon.
  auto relay = std::make_shared<cloud::SharedRelayConnection>("cli");
  auto writer = relay->lock->write();
  HostHandles host;
  host.relay_connection = relay;
  build(std::move(host));
  EXPECT_FALSE(ctx_->is_cli);
}

TEST_F(AppContextTest, UpdateCachesAreReadOrLeftEmpty) {
  write_file(paths_.root / "cache" / "codex-cli-update.json", "{ not json");
  write_file(paths_.root / "cache" / "harness-cli-updates.json", R"({"schema_version":1,"statuses":{
      "codex":{"state":"available"},
      "gemini":{"state":"checking","installed_version":"0.1.0"},
      "goose":{"state":"updating"},
      "opencode":{"state":"failed"},
      "kimi":{"state":"available","latest_version":"2.0.0"}}})");
  build();
  EXPECT_FALSE(ctx_->codex_update->state().has_value());
  const auto& statuses = ctx_->harness_update_statuses->statuses;
  EXPECT_FALSE(statuses.contains("codex"));
  EXPECT_EQ(statuses.at("gemini").state, engine::harnesses::HarnessUpdateState::Unknown);
  EXPECT_EQ(statuses.at("gemini").installed_version, "0.1.0");
  EXPECT_EQ(statuses.at("goose").state, engine::harnesses::HarnessUpdateState::Unknown);
  EXPECT_EQ(statuses.at("opencode").state, engine::harnesses::HarnessUpdateState::Failed);
  EXPECT_EQ(statuses.at("kimi").state, engine::harnesses::HarnessUpdateState::Available);
  EXPECT_EQ(ctx_->codex_update->status_map(), ctx_->harness_update_statuses);

  write_file(
      paths_.root / "cache" / "codex-cli-update.json",
      R"({"schema_version":1,"path_fingerprint":"abc","state":"up_to_date","installed_version":"0.88.0"})");
  build();
  ASSERT_TRUE(ctx_->codex_update->state().has_value());
  EXPECT_EQ(ctx_->codex_update->state()->status.installed_version, "0.88.0");
}

TEST_F(AppContextTest, RetiredFolderIsRemovedAtConstruction) {
  write_file(paths_.root / "assistant-teams" / "x.yaml", "x");
  build();
  EXPECT_FALSE(fs::exists(paths_.root / "assistant-teams"));
}

TEST_F(AppContextTest, NoticeSentBeforeAnySubscriberIsLost) {
  build();
  EXPECT_FALSE(ctx_->events.send(AssistantActivityNotice{"a", AssistantActivity::Running}));
  auto receiver = ctx_->events.subscribe();
  EXPECT_FALSE(receiver.try_recv());
  ASSERT_TRUE(ctx_->events.send(AssistantActivityNotice{"b", AssistantActivity::Idle}));
  auto got = receiver.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<AssistantActivityNotice>(*got).assistant_id, "b");
}

// ---- work-item cache ----

TEST_F(AppContextTest, ArchivedRecordsNeverStayInTheCache) {
  build();
  core::WorkItemFull w = item("a");
  std::get<core::InteractiveKind>(w.kind).agent.session_path = "/logs/first.jsonl";
  ASSERT_TRUE(ctx_->set_work_item(w));
  ASSERT_TRUE(ctx_->get_work_item(w.id));

  core::WorkItemFull archived = w;
  archived.archived = true;
  std::get<core::InteractiveKind>(archived.kind).agent.session_path = "/logs/second.jsonl";
  log::ScopedCapture capture;
  ASSERT_TRUE(ctx_->set_work_item(archived));
  EXPECT_FALSE(ctx_->get_work_item(w.id));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "set_work_item: refusing to cache archived work item " + w.id.to_string()));
  // The first path registered for a session stays.
  EXPECT_EQ(sequences_->session_log_path(w.id.to_string()), "/logs/first.jsonl");

  // persist_work_item writes and caches whatever it is given.
  ctx_->persist_work_item(archived);
  ASSERT_TRUE(ctx_->get_work_item(w.id));
  EXPECT_TRUE(ctx_->get_work_item(w.id)->archived);
  EXPECT_TRUE(fs::exists(paths_.work_items / (w.id.to_string() + ".yaml")));
  EXPECT_TRUE(ctx_->take_cached_work_item(w.id));
  EXPECT_FALSE(ctx_->take_cached_work_item(w.id));
}

TEST_F(AppContextTest, FailedPersistIsLoggedAndStillCached) {
  build();
  write_file(paths_.work_items, "a file where the folder should be");
  core::WorkItemFull w = item("a");
  log::ScopedCapture capture;
  ctx_->persist_work_item(w);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "failed to write work item " + w.id.to_string()));
  EXPECT_TRUE(ctx_->get_work_item(w.id));
}

TEST_F(AppContextTest, DeleteRemovesTheRecordEverywhere) {
  build();
  core::WorkItemFull w = item("doomed", root_dir_.path().string());
  const auto log_path = paths_.root / "sessions" / "doomed.jsonl";
  write_file(log_path, "{}\n");
  std::get<core::InteractiveKind>(w.kind).agent.session_path = log_path.string();
  ctx_->persist_work_item(w);
  const std::string key = w.id.to_string();
  sequences_->next_sequence(key);
  ctx_->session_outlines->maintainer(key);
  ctx_->digest_transport->open_session(key);
  ASSERT_TRUE(ctx_->subscribe_dir_status(w.working_directory, w.id, 600));

  log::ScopedCapture capture;
  ASSERT_TRUE(ctx_->delete_work_item(w.id));
  EXPECT_FALSE(ctx_->get_work_item(w.id));
  EXPECT_FALSE(fs::exists(paths_.work_items / (key + ".yaml")));
  EXPECT_FALSE(fs::exists(log_path));
  EXPECT_FALSE(sequences_->has_sequence(key));
  EXPECT_FALSE(sequences_->session_log_path(key));
  EXPECT_FALSE(ctx_->session_outlines->has_maintainer(key));
  EXPECT_FALSE(ctx_->digest_transport->has_session(key));
  EXPECT_EQ(ctx_->dir_status->watcher_count(), 0u);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(sink_->events().empty());  // deleting publishes nothing

  // An id that exists nowhere deletes fine; the registries are still told.
  ctx_->session_outlines->maintainer("x");
  ASSERT_TRUE(ctx_->delete_work_item(core::Uuid::new_v4()));
}

TEST_F(AppContextTest, FailedDeleteRestoresTheCacheAndTouchesNothingElse) {
  build();
  core::WorkItemFull w = item("stuck");
  const auto log_path = paths_.root / "sessions" / "stuck.jsonl";
  write_file(log_path, "{}\n");
  std::get<core::InteractiveKind>(w.kind).agent.session_path = log_path.string();
  ASSERT_TRUE(ctx_->set_work_item(w));
  // A folder in the record file's place cannot be removed as a file.
  write_file(paths_.work_items / (w.id.to_string() + ".yaml") / "inside", "x");
  sequences_->next_sequence(w.id.to_string());

  auto deleted = ctx_->delete_work_item(w.id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), core::CoreError::Kind::Io);
  EXPECT_TRUE(ctx_->get_work_item(w.id));
  EXPECT_TRUE(fs::exists(log_path));
  EXPECT_TRUE(sequences_->has_sequence(w.id.to_string()));
}

TEST_F(AppContextTest, HiddenItemsAreDroppedInOrder) {
  build();
  std::vector<core::WorkItemFull> items = {item("a"), item("b"), item("c")};
  auto same = ctx_->drop_hidden_work_items(items);
  ASSERT_EQ(same.size(), 3u);
  ctx_->replace_hidden_work_item_ids({items[1].id, core::Uuid::new_v4()});
  auto kept = ctx_->drop_hidden_work_items(items);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "a");
  EXPECT_EQ(kept[1].name, "c");
}

TEST_F(AppContextTest, StartingSessionsAreClaimedOnce) {
  build();
  const auto id = core::Uuid::new_v4();
  EXPECT_TRUE(ctx_->claim_starting_session(id));
  EXPECT_FALSE(ctx_->claim_starting_session(id));
  ctx_->release_starting_session(id);
  EXPECT_TRUE(ctx_->claim_starting_session(id));
}

}  // namespace
}  // namespace tavrin::engine
