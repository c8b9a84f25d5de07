#include "engine/sessions/delegated_child_create.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/delegation/delegation_metadata.hpp"
#include "engine/delegation/delegation_target.hpp"
#include "engine/projects/project.hpp"
#include "engine/sessions/session_control.hpp"
#include "engine/sessions/session_ops.hpp"
#include "engine/testing/agent_fixture.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/work_items/work_item_file.hpp"
#include "engine/worktrees/worktree_operations.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions {
namespace {

namespace fs = std::filesystem;
using delegation::DelegationScope;

// The host's session operations: starts are recorded and answered as told.
class RecordingSessionOps : public engine::testing::QuietSessionOps {
 public:
  Result<void, std::string> start_session(AppContext& ctx, const core::Uuid& id, std::string prompt,
                                          MessageInputs inputs, std::optional<std::string> model,
                                          std::optional<std::string> account) override {
    std::lock_guard lock(mutex);
    auto item = ctx.work_items->get(id);
    Start start{id, std::move(prompt), std::move(model), inputs.permission_mode, std::move(account)};
    if (item) start.intents = ctx.worktree_create_intents->count_for_path(item->working_directory);
    started.push_back(std::move(start));
    if (during_start) during_start(ctx, id);
    if (failure) return unexpected(*failure);
    return {};
  }

  struct Start {
    core::Uuid id;
    std::string prompt;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::string> account;
    std::uint64_t intents = 0;
  };
  std::size_t starts() {
    std::lock_guard lock(mutex);
    return started.size();
  }
  std::mutex mutex;
  std::vector<Start> started;
  std::optional<std::string> failure;
  /// Runs inside the start, after it was recorded.
  std::function<void(AppContext&, const core::Uuid&)> during_start;
};

class DelegatedChildTest : public testing::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    link("claude");
    engine::projects::ProjectRecord project;
    project.id = project_;
    project.name = "demo";
    project.repo_path = repo_.work().string();
    project.created_at = core::now();
    ASSERT_TRUE(
        core::atomic_write(paths_.projects / (project.id.to_string() + ".yaml"), core::write_yaml(project)));
    parent_ = item("parent", repo_.work().string());
    ASSERT_TRUE(ctx_->work_items->save(parent_));
    control_ = std::make_shared<SessionControlOps>(ctx_, SessionControlOps::Registries{});
    control_->publish_session_ops(ops_);
  }

  DelegatedChildCreateRequest request() const {
    DelegatedChildCreateRequest r;
    r.caller = LocalDelegatedCaller{parent_.id};
    r.agent_id = "claude-code";
    r.prompt = "Fix the flaky test";
    r.project_id = project_.to_string();
    r.auto_worktree = true;
    r.delegation.scope = DelegationScope::SessionWork;
    r.client_operation_id = core::Uuid::new_v4();
    return r;
  }

  Result<core::Uuid, DelegatedCreateError> create(DelegatedChildCreateRequest r) {
    return control_->create_delegated_child(std::move(r));
  }

  // The worktree paths git lists for the project, main first.
  std::vector<std::string> worktrees() const {
    std::vector<std::string> paths;
    auto listed = engine::worktrees::list_worktrees(repo_.work());
    for (const auto& w : listed.value()) paths.push_back(w.path);
    return paths;
  }
  std::string auto_branches() const {
    return tavrin::testing::git(repo_.work(), {"branch", "--list", "auto/*"});
  }
  std::uint64_t intents() const { return count_create_intents_under(*ctx_->worktree_create_intents, "/"); }
  std::vector<core::Uuid> created_events() const {
    std::vector<core::Uuid> ids;
    for (const auto& event : sink_->events()) {
      if (const auto* kind = std::get_if<WorkItemEvent>(&event.kind())) {
        if (const auto* created = std::get_if<WorkItemCreated>(kind)) ids.push_back(created->work_item.id);
      }
    }
    return ids;
  }

  tavrin::testing::TestRepo repo_ = tavrin::testing::TestRepo::with_commit();
  core::WorkItemFull parent_;
  std::shared_ptr<RecordingSessionOps> ops_ = std::make_shared<RecordingSessionOps>();
  std::shared_ptr<SessionControlOps> control_;
};

std::optional<std::string> meta(const core::WorkItemFull& item, const std::string& key) {
  return delegation::metadata_string(item.agent()->harness_state.metadata, key);
}

TEST_F(DelegatedChildTest, AutoWorktreeChildIsCreatedOncePerOperation) {
  auto r = request();
  r.permission_mode = "plan";
  r.harness_account_id = "  work-1 ";
  r.delegation.task_id = "T-1";
  r.run_id = "run-9";
  auto made = create(r);
  ASSERT_TRUE(made) << made.error().code << ": " << made.error().message;
  EXPECT_EQ(*made, r.client_operation_id);

  auto child = ctx_->work_items->load(*made).value();
  EXPECT_EQ(child.client_operation_id, r.client_operation_id);
  EXPECT_EQ(child.client_operation_completed, true);
  EXPECT_EQ(child.client_operation_terminal_error, std::nullopt);
  EXPECT_EQ(child.client_operation_fingerprint->size(), 64u);
  EXPECT_EQ(child.name, "Delegated session");
  EXPECT_EQ(child.harness_account_id, "work-1");
  EXPECT_EQ(child.permission_mode, "plan");
  ASSERT_TRUE(child.branch);
  EXPECT_TRUE(child.branch->starts_with("auto/")) << *child.branch;
  EXPECT_TRUE(fs::is_directory(child.working_directory));
  EXPECT_EQ(worktrees().size(), 2u);
  EXPECT_EQ(worktrees()[1], child.working_directory);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"parent_work_item_id", parent_.id.to_string()},
                                                        {"root_work_item_id", parent_.id.to_string()},
                                                        {"spawned_by_work_item_id", parent_.id.to_string()},
                                                        {"delegation_scope", "session_work"},
                                                        {"delegation_role", "executor"},
                                                        {"project_id", project_.to_string()},
                                                        {"task_id", "T-1"},
                                                        {"delegation_run_id", "run-9"}}) {
    EXPECT_EQ(meta(child, key), value) << key;
  }
  EXPECT_EQ(meta(child, "parent_host_id"), std::nullopt);
  EXPECT_EQ(child.agent()->harness_state.metadata.at("delegation_user_facing").get(), false);
  EXPECT_EQ(ctx_->get_work_item(*made), child);
  EXPECT_EQ(created_events(), std::vector<core::Uuid>{*made});

  ASSERT_EQ(ops_->starts(), 1u);
  EXPECT_EQ(ops_->started[0].prompt, "Fix the flaky test");
  EXPECT_EQ(ops_->started[0].account, "work-1");
  EXPECT_EQ(ops_->started[0].permission_mode, "plan");
  // The directory counted as a creation in flight during the start, and no longer.
  EXPECT_EQ(ops_->started[0].intents, 1u);
  EXPECT_EQ(intents(), 0u);

  // The same operation again: the same child, nothing run again.
  auto again = create(r);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_EQ(ops_->starts(), 1u);
  EXPECT_EQ(worktrees().size(), 2u);

  // The same id with other parameters, or from another caller, is refused.
  auto changed = r;
  changed.prompt = "Something else";
  auto other_parent = item("other parent");
  ASSERT_TRUE(ctx_->work_items->save(other_parent));
  auto moved = r;
  moved.caller = LocalDelegatedCaller{other_parent.id};
  for (const auto& conflicting : {changed, moved}) {
    auto refused = create(conflicting);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (DelegatedCreateError{"operation_conflict",
                                    "The operation id belongs to a different delegated spawn."}));
  }
  EXPECT_EQ(ops_->starts(), 1u);
  EXPECT_EQ(worktrees().size(), 2u);
}

TEST_F(DelegatedChildTest, AFailedStartRollsEverythingBack) {
  ops_->failure = "the agent program crashed";
  auto r = request();
  auto failed = create(r);
  ASSERT_FALSE(failed);
  const DelegatedCreateError expected{"spawn_failed", "the agent program crashed"};
  EXPECT_EQ(failed.error(), expected);
  EXPECT_FALSE(ctx_->work_items->load(r.client_operation_id));
  EXPECT_FALSE(ctx_->get_work_item(r.client_operation_id));
  EXPECT_EQ(worktrees().size(), 1u);
  EXPECT_EQ(auto_branches(), "");
  EXPECT_EQ(intents(), 0u);
  bool removal_published = false;
  for (const auto& event : sink_->events()) {
    if (const auto* kind = std::get_if<WorkItemEvent>(&event.kind())) {
      if (const auto* gone = std::get_if<WorkItemArchived>(kind))
        removal_published |= gone->work_item_id == r.client_operation_id;
    }
  }
  EXPECT_TRUE(removal_published);

  // Within the process a repeat gets the remembered outcome, without a new
  // attempt; other parameters under the same id are refused from memory.
  ops_->failure.reset();
  auto repeat = create(r);
  ASSERT_FALSE(repeat);
  EXPECT_EQ(repeat.error(), expected);
  auto changed = r;
  changed.auto_worktree = false;
  auto conflict = create(changed);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "operation_conflict");
  EXPECT_EQ(ops_->starts(), 1u);
}

TEST_F(DelegatedChildTest, AChildThatCannotBeRemovedIsKeptForRecovery) {
  // The item's file turns into a folder while the start fails: it can
  // neither be removed nor reloaded.
  ops_->failure = "the agent program crashed";
  ops_->during_start = [](AppContext& ctx, const core::Uuid& id) {
    const auto path = engine::work_items::work_item_path(ctx.work_items->folder(), id);
    fs::remove(path);
    fs::create_directories(path / "blocked");
  };
  auto r = request();
  const DelegatedCreateError kept{"rollback_failed",
                                  "The failed delegated child remains available for recovery."};
  auto failed = create(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kept);
  // The child and its worktree stay; the worktree is protected by the
  // cached session rooted there, no longer by a create in flight.
  EXPECT_EQ(worktrees().size(), 2u);
  EXPECT_TRUE(ctx_->get_work_item(r.client_operation_id));
  EXPECT_EQ(intents(), 0u);
  auto repeat = create(r);
  ASSERT_FALSE(repeat);
  EXPECT_EQ(repeat.error(), kept);
  EXPECT_EQ(ops_->starts(), 1u);
}

TEST_F(DelegatedChildTest, AnOutcomeThatCannotBeRecordedKeepsTheDirectoryProtected) {
  // The running child's item loses its marker, so the success cannot be recorded.
  ops_->during_start = [](AppContext& ctx, const core::Uuid& id) {
    auto item = ctx.work_items->load(id).value();
    item.client_operation_id.reset();
    ASSERT_TRUE(ctx.work_items->save(item));
  };
  log::ScopedCapture logged;
  auto r = request();
  auto made = create(r);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            (DelegatedCreateError{
                "persistence_failed",
                "The running child was preserved, but its create outcome could not be finalized."}));
  EXPECT_TRUE(logged.contains(log::Level::Error,
                              "terminal-state commit failed; leaking worktree create intent to fail closed: "
                              "work_item_id=" +
                                  r.client_operation_id.to_string()));
  auto child = ctx_->work_items->load(r.client_operation_id).value();
  EXPECT_EQ(child.client_operation_completed, false);
  EXPECT_EQ(ctx_->worktree_create_intents->count_for_path(child.working_directory), 1u);
  EXPECT_EQ(worktrees().size(), 2u);
}

TEST_F(DelegatedChildTest, RefusedRequestsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(DelegatedChildCreateRequest&)> change;
    DelegatedCreateError error;
  };
  const auto remote = [](DelegatedChildCreateRequest& r, std::string host) {
    r.caller = RemoteDelegatedCaller{std::move(host), std::nullopt, core::Uuid::new_v4(), std::nullopt,
                                     DelegationScope::SessionWork};
  };
  const std::vector<Case> cases = {
      {"nil operation id",
       [](auto& r) { r.client_operation_id = core::Uuid::nil(); },
       {"invalid_request", "A non-nil canonical client_operation_id is required."}},
      {"blank agent", [](auto& r) { r.agent_id = " \t"; }, {"invalid_request", "agent_id is required."}},
      {"assistant scope",
       [](auto& r) { r.delegation.scope = DelegationScope::AssistantTask; },
       {"invalid_delegation_scope", "Remote children must use project_work or session_work scope."}},
      {"scope transition",
       [](auto& r) { r.delegation.scope = DelegationScope::ProjectWork; },
       {"invalid_scope_transition", "The parent and child delegation scopes are incompatible."}},
      {"unknown local caller",
       [](auto& r) { r.caller = LocalDelegatedCaller{core::Uuid::new_v4()}; },
       {"invalid_request", "The local caller session is unavailable."}},
      {"blank remote host",
       [&](auto& r) { remote(r, "  "); },
       {"invalid_request", "Remote caller host identity is required."}},
      {"no project",
       [](auto& r) { r.project_id.reset(); },
       {"project_not_found", "A target-local project_id is required for this scope."}},
      {"malformed project",
       [](auto& r) { r.project_id = "demo"; },
       {"project_not_found", "The requested target-local project is unavailable."}},
      {"unknown project",
       [](auto& r) { r.project_id = core::Uuid::new_v4().to_string(); },
       {"project_not_found", "The requested target-local project is unavailable."}},
      {"unknown agent",
       [](auto& r) { r.agent_id = "no-such-agent"; },
       {"agent_unavailable", "The requested agent is not available on this host."}},
      {"permission mode",
       [](auto& r) { r.permission_mode = "sideways"; },
       {"invalid_permission_mode", "The requested permission mode is not supported by this harness."}},
      {"account selector",
       [](auto& r) { r.harness_account_id = " ../other "; },
       {"invalid_harness_account_id", "The harness account selector is invalid."}},
      {"program missing",
       [](auto& r) { r.agent_id = "codex"; },
       {"agent_unavailable", "The requested agent executable is not available on this host."}},
      {"directory outside the project",
       [](auto& r) { r.working_directory = "/"; },
       {"invalid_request", "working_directory must be the project root or one of its worktrees"}},
  };
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    auto refused = create(r);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_FALSE(ctx_->work_items->load(r.client_operation_id)) << c.name;
  }
  EXPECT_EQ(ops_->starts(), 0u);
  EXPECT_EQ(worktrees().size(), 1u);
  EXPECT_EQ(intents(), 0u);
}

TEST_F(DelegatedChildTest, AStoredItemDecidesARepeatAfterMemoryIsGone) {
  auto r = request();
  r.auto_worktree = false;
  ASSERT_TRUE(create(r));
  const auto id = r.client_operation_id;

  struct Case {
    const char* name;
    std::function<void(core::WorkItemFull&)> change;
    DelegatedCreateError error;
  };
  const std::vector<Case> cases = {
      {"pending",
       [](auto& w) { w.client_operation_completed = false; },
       {"operation_pending", "A durable create is pending and will not be executed again."}},
      {"kept for recovery",
       [](auto& w) { w.client_operation_terminal_error = "it broke"; },
       {"rollback_failed", "it broke"}},
      {"archived",
       [](auto& w) { w.archived = true; },
       {"operation_conflict", "The operation id belongs to an archived delegated child."}},
      {"other agent",
       [](auto& w) { w.agent()->agent_id = "codex"; },
       {"operation_conflict", "The operation id belongs to a different delegated spawn."}},
      {"other role",
       [](auto& w) { w.agent()->harness_state.metadata["delegation_role"] = nlohmann::json("coordinator"); },
       {"operation_conflict", "The operation id belongs to a different delegated spawn."}},
  };
  const auto original = ctx_->work_items->load(id).value();
  for (const auto& c : cases) {
    auto changed = original;
    c.change(changed);
    ASSERT_TRUE(ctx_->work_items->save(changed));
    auto replayed = create(r);
    ASSERT_FALSE(replayed) << c.name;
    EXPECT_EQ(replayed.error(), c.error) << c.name;
  }
  ASSERT_TRUE(ctx_->work_items->save(original));
  (void)ctx_->take_cached_work_item(id);
  auto replayed = create(r);
  ASSERT_TRUE(replayed);
  EXPECT_EQ(ctx_->get_work_item(id), original);
  EXPECT_EQ(ops_->starts(), 1u);
}

TEST_F(DelegatedChildTest, RemoteCallersAreRecordedAndCanBeTurnedAway) {
  const auto origin = core::Uuid::new_v4();
  const auto root = core::Uuid::new_v4();
  auto r = request();
  r.caller = RemoteDelegatedCaller{" host-a ", "assistant-1", origin, root, DelegationScope::AssistantTask};
  r.delegation.scope = DelegationScope::ProjectWork;
  r.auto_worktree = false;
  r.attempt_id = "attempt-1";
  auto made = create(r);
  ASSERT_TRUE(made) << made.error().message;
  auto child = ctx_->work_items->load(*made).value();
  EXPECT_EQ(child.working_directory, repo_.work().string());
  EXPECT_EQ(meta(child, "parent_host_id"), "host-a");
  EXPECT_EQ(meta(child, "parent_work_item_id"), origin.to_string());
  EXPECT_EQ(meta(child, "root_work_item_id"), root.to_string());
  EXPECT_EQ(meta(child, "origin_assistant_id"), "assistant-1");
  EXPECT_EQ(meta(child, "delegation_scope"), "project_work");
  EXPECT_EQ(meta(child, "delegation_attempt_id"), "attempt-1");
  ASSERT_TRUE(create(r));

  auto settings = ctx_->settings();
  settings.delegation.accept_remote_spawns = false;
  ctx_->update_settings(settings);
  auto fresh = r;
  fresh.client_operation_id = core::Uuid::new_v4();
  auto refused = create(fresh);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (DelegatedCreateError{"remote_spawns_disabled",
                                  "This host does not accept new remote delegated sessions."}));
  // A child made before keeps answering its repeats.
  EXPECT_TRUE(create(r));
  EXPECT_EQ(ops_->starts(), 1u);
}

TEST_F(DelegatedChildTest, ConcurrentRepeatsMakeOneChild) {
  const auto r = request();
  std::vector<std::future<Result<core::Uuid, DelegatedCreateError>>> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return create(r); }));
  for (auto& run : runs) {
    auto made = run.get();
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, r.client_operation_id);
  }
  EXPECT_EQ(ops_->starts(), 1u);
  EXPECT_EQ(worktrees().size(), 2u);
}

TEST_F(DelegatedChildTest, ARequestedWorktreeOfTheProjectIsUsedAsItIs) {
  const auto existing = repo_.root() / "feature";
  tavrin::testing::git(repo_.work(), {"worktree", "add", "-b", "feature", existing.string()});
  auto r = request();
  r.working_directory = existing.string() + "/";
  r.auto_worktree = true;  // an explicit directory wins
  auto made = create(r);
  ASSERT_TRUE(made) << made.error().message;
  auto child = ctx_->work_items->load(*made).value();
  EXPECT_EQ(fs::path(child.working_directory), fs::canonical(existing));
  EXPECT_EQ(worktrees().size(), 2u);
}

// ---- a spawn from another host ----

class DelegatedSpawnTargetTest : public DelegatedChildTest {
 protected:
  // A spawn body as the origin writes it: absent options as null.
  nlohmann::json body() const {
    return nlohmann::json{
        {"origin_host_id", "host-a"},
        {"origin_work_item_id", origin_.to_string()},
        {"origin_root_work_item_id", nullptr},
        {"origin_assistant_id", nullptr},
        {"target_host_id", "host-b"},
        {"attempt_id", attempt_},
        {"client_operation_id", operation_.to_string()},
        {"origin_scope", "session_work"},
        {"delegation", {{"scope", "session_work"}, {"task_id", nullptr}, {"run_id", nullptr}}},
        {"agent_id", "claude-code"},
        {"project_id", project_.to_string()},
        {"prompt", "Review the change"},
        {"name", nullptr},
        {"working_directory", nullptr},
        {"auto_worktree", true},
        {"permission_mode", nullptr},
        {"model", "opus"},
        {"reasoning_effort", nullptr},
        {"harness_account_id", nullptr},
        {"run_id", nullptr}};
  }
  nlohmann::json spawn(const nlohmann::json& b) {
    return delegation::run_delegated_spawn(*control_, b, attempt_, "host-b");
  }

  core::Uuid origin_ = core::Uuid::new_v4();
  core::Uuid operation_ = core::Uuid::new_v4();
  std::string attempt_ = core::Uuid::new_v4().to_string();
};

TEST_F(DelegatedSpawnTargetTest, ASpawnBodyCreatesTheChildOnce) {
  const nlohmann::json accepted = {
      {"ok", true}, {"payload", {{"attempt_id", attempt_}, {"child_work_item_id", operation_.to_string()}}}};
  EXPECT_EQ(spawn(body()), accepted);
  EXPECT_EQ(spawn(body()), accepted);
  EXPECT_EQ(ops_->starts(), 1u);
  EXPECT_EQ(ops_->started[0].model, "opus");
  auto child = ctx_->work_items->load(operation_).value();
  EXPECT_EQ(meta(child, "parent_host_id"), "host-a");
  EXPECT_EQ(meta(child, "parent_work_item_id"), origin_.to_string());
  EXPECT_EQ(meta(child, "delegation_attempt_id"), attempt_);
  EXPECT_EQ(worktrees().size(), 2u);
}

TEST_F(DelegatedSpawnTargetTest, MalformedOrRefusedSpawnsAnswerWithARefusal) {
  const auto malformed =
      delegation::delegation_refusal_body("invalid_request", "The delegated spawn request is malformed.");
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    nlohmann::json reply;
  };
  const std::vector<Case> cases = {
      {"no prompt", [](auto& b) { b.erase("prompt"); }, malformed},
      {"not an object", [](auto& b) { b = "spawn"; }, malformed},
      {"unknown scope", [](auto& b) { b["origin_scope"] = "everything"; }, malformed},
      {"blank agent", [](auto& b) { b["agent_id"] = "   "; }, malformed},
      {"other target", [](auto& b) { b["target_host_id"] = "host-c"; }, malformed},
      {"origin id", [](auto& b) { b["origin_work_item_id"] = "nope"; },
       delegation::delegation_refusal_body("invalid_request", "origin_work_item_id is invalid.")},
      {"root id", [](auto& b) { b["origin_root_work_item_id"] = "nope"; },
       delegation::delegation_refusal_body("invalid_request", "origin_root_work_item_id is invalid.")},
      {"upper-case operation id",
       [](nlohmann::json& b) {
         auto text = b["client_operation_id"].get<std::string>();
         for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         b["client_operation_id"] = text;
       },
       delegation::delegation_refusal_body("invalid_request",
                                           "client_operation_id must be a canonical non-nil UUID.")},
      {"nil operation id", [](auto& b) { b["client_operation_id"] = core::Uuid::nil().to_string(); },
       delegation::delegation_refusal_body("invalid_request",
                                           "client_operation_id must be a canonical non-nil UUID.")},
      {"scope transition", [](auto& b) { b["delegation"]["scope"] = "project_work"; },
       delegation::delegation_refusal_body("invalid_scope_transition",
                                           "The parent and child delegation scopes are incompatible.")},
  };
  for (const auto& c : cases) {
    auto b = body();
    c.change(b);
    EXPECT_EQ(spawn(b), c.reply) << c.name;
  }
  EXPECT_EQ(ops_->starts(), 0u);
  EXPECT_FALSE(ctx_->work_items->load(operation_));
}

// ---- the fingerprint envelope ----

TEST(DelegatedSpawnEnvelope, MatchesHandWrittenCanonicalTexts) {
  const auto parent = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  DelegatedChildCreateRequest local;
  local.caller = LocalDelegatedCaller{parent};
  local.agent_id = "claude-code";
  local.prompt = "Fix the bug\tnow";
  local.project_id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  local.auto_worktree = true;
  local.delegation.scope = DelegationScope::SessionWork;
  local.delegation.task_id = "T-1";
  local.client_operation_id = core::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100").value();

  DelegatedChildCreateRequest remote;
  remote.caller = RemoteDelegatedCaller{"host-a", std::nullopt, parent,
                                        core::Uuid::parse("99999999-8888-4777-8666-555555555555").value(),
                                        DelegationScope::AssistantTask};
  remote.agent_id = "codex";
  remote.prompt = "h\xc3\xa9llo";
  remote.model = "gpt-5";
  remote.run_id = "run-9";
  remote.attempt_id = "att-7";
  remote.delegation.scope = DelegationScope::ProjectWork;
  remote.delegation.run_id = "run-9";
  remote.delegation.retry_stop_prior = false;
  remote.client_operation_id = local.client_operation_id;

  struct Case {
    std::string host;
    const DelegatedChildCreateRequest* request;
    std::string canonical;
    std::string fingerprint;
  };
  const std::vector<Case> cases = {
      {"host-1", &local,
       R"({"namespace":"delegation_spawn_child","request":{"agent_id":"claude-code","auto_worktree":true,)"
       R"("client_operation_id":"0f0e0d0c-0b0a-4908-8706-050403020100","delegation":{"scope":"session_work",)"
       R"("task_id":"T-1"},"project_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","prompt":"Fix the bug\tnow",)"
       R"("provenance":{"local":"11111111-2222-4333-8444-555555555555"}},"target_host_id":"host-1"})",
       "07523f874788fde0dd7f234ffa2a7edacd274b689a51d78e013fd07b33cd3671"},
      {"", &remote,
       R"({"namespace":"delegation_spawn_child","request":{"agent_id":"codex","attempt_id":"att-7",)"
       R"("auto_worktree":false,"client_operation_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
       R"("delegation":{"retry_stop_prior":false,"run_id":"run-9","scope":"project_work"},"model":"gpt-5",)"
       "\"prompt\":\"h\xc3\xa9llo\","
       R"("provenance":{"remote":{"origin_host_id":"host-a",)"
       R"("origin_root_work_item_id":"99999999-8888-4777-8666-555555555555","origin_scope":"assistant_task",)"
       R"("origin_work_item_id":"11111111-2222-4333-8444-555555555555"}},"run_id":"run-9"},)"
       R"("target_host_id":""})",
       "e0fc9bfc54622e7828a64c31bdf668662a0deb22be49b52909dd75d07dca0ab9"},
  };
  for (const auto& c : cases) {
    auto envelope = delegated_spawn_envelope(c.host, *c.request);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(canonical_json(*envelope).value(), c.canonical);
    EXPECT_EQ(create_fingerprint(*envelope).value(), c.fingerprint);
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions
