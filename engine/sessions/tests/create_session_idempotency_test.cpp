#include "engine/sessions/create_session_idempotency.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/delegation/delegation_scope.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/worktrees/worktree_operations.hpp"

namespace tavrin::engine::sessions {
namespace {

using namespace std::chrono_literals;
using delegation::DelegationInput;
using delegation::DelegationScope;

// ---- canonical text and fingerprints ----

TEST(CanonicalJson, WritesHandWrittenVectors) {
  struct Case {
    const char* source;
    const char* canonical;
  };
  const std::vector<Case> cases = {
      {R"({"b": 1, "a": 2, "ab": 3})", R"({"a":2,"ab":3,"b":1})"},
      {R"( { "z" : [ 1 , { "y" : null , "x" : true } ] , "a" : false } )",
       R"({"a":false,"z":[1,{"x":true,"y":null}]})"},
      {R"({"s": "tab\there \"quoted\" caf\u00e9 \u0001 \u007f / \\"})",
       "{\"s\":\"tab\\there \\\"quoted\\\" caf\xc3\xa9 \\u0001 \x7f / \\\\\"}"},
      {R"({"n": [-2, 0, 1.5, 12345678901234]})", R"({"n":[-2,0,1.5,12345678901234]})"},
      {R"({"B": 1, "a": 2, "\u00e9": 3, "": 4})", "{\"\":4,\"B\":1,\"a\":2,\"\xc3\xa9\":3}"},
      {R"("\b\f\n\r")", R"("\b\f\n\r")"},
  };
  for (const auto& c : cases) {
    auto text = canonical_json(nlohmann::json::parse(c.source));
    ASSERT_TRUE(text) << c.source;
    EXPECT_EQ(*text, c.canonical) << c.source;
  }
}

TEST(CanonicalJson, KeyOrderAndWhiteSpaceDoNotChangeTheFingerprint) {
  auto one = create_fingerprint(nlohmann::json::parse(R"({"b":1,"ab":3,"a":2})"));
  auto two = create_fingerprint(nlohmann::json::parse("{\n  \"a\": 2,\n  \"ab\": 3,\n  \"b\": 1\n}"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(*one, "bb0dcab3e5881d80e3cd5ff7bd13abd649ba7853fc0332e4f59cdf3ef10efb99");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CanonicalJson, TextThatIsNotUtf8CannotBeCanonicalised) {
  auto text = canonical_json(nlohmann::json{{"prompt", std::string("bad \xff byte")}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Could not canonicalize create-session parameters");
}

TEST(DelegationInputCanonical, LeavesOutAbsentOptionsOnly) {
  struct Case {
    DelegationInput input;
    const char* canonical;
  };
  DelegationInput full;
  full.scope = DelegationScope::ProjectWork;
  full.task_id = "T-1";
  full.routine_instruction_file = "routine.md";
  full.retry_of_session_id = core::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100").value();
  full.retry_stop_prior = true;
  full.run_id = "run-9";
  DelegationInput empty_task;
  empty_task.task_id = "";
  const std::vector<Case> cases = {
      {DelegationInput{}, R"({"scope":"session_work"})"},
      {empty_task, R"({"scope":"session_work","task_id":""})"},
      {full,
       R"({"retry_of_session_id":"0f0e0d0c-0b0a-4908-8706-050403020100","retry_stop_prior":true,)"
       R"("routine_instruction_file":"routine.md","run_id":"run-9","scope":"project_work","task_id":"T-1"})"},
  };
  for (const auto& c : cases) {
    auto value = c.input.to_canonical_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(canonical_json(*value).value(), c.canonical);
  }
}

TEST(ParseOptionalUuid, AbsentOrMalformedTextGivesNone) {
  EXPECT_EQ(parse_optional_uuid(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_optional_uuid("not-a-uuid"), std::nullopt);
  EXPECT_EQ(parse_optional_uuid("0f0e0d0c-0b0a-4908-8706-050403020100")->to_string(),
            "0f0e0d0c-0b0a-4908-8706-050403020100");
}

// ---- recent outcomes ----

TEST(RecentCreateOutcomes, AnswersMissConflictOrTheStoredOutcome) {
  RecentCreateOutcomes outcomes;
  const auto id = core::Uuid::new_v4();
  EXPECT_TRUE(std::holds_alternative<RecentCreateOutcomes::Miss>(outcomes.lookup(id, "f1")));
  const DelegatedCreateError failed{"spawn_failed", "no program"};
  outcomes.record(id, "f1", unexpected(failed));
  EXPECT_TRUE(std::holds_alternative<RecentCreateOutcomes::Conflict>(outcomes.lookup(id, "f2")));
  auto hit = outcomes.lookup(id, "f1");
  ASSERT_TRUE(std::holds_alternative<CreateOutcome>(hit));
  EXPECT_EQ(std::get<CreateOutcome>(hit).error(), failed);
  // A later record of the same id replaces the entry.
  outcomes.record(id, "f2", id);
  EXPECT_EQ(std::get<CreateOutcome>(outcomes.lookup(id, "f2")).value(), id);
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST(RecentCreateOutcomes, EvictsTheLeastRecentlyUsedBeyondItsCapacity) {
  RecentCreateOutcomes outcomes;
  std::vector<core::Uuid> ids;
  for (std::size_t i = 0; i < RecentCreateOutcomes::kCapacity; ++i) {
    ids.push_back(core::Uuid::new_v4());
    outcomes.record(ids.back(), "f", ids.back());
  }
  // Looking the oldest up moves it to the back; the second oldest goes first.
  ASSERT_TRUE(std::holds_alternative<CreateOutcome>(outcomes.lookup(ids[0], "f")));
  const auto extra = core::Uuid::new_v4();
  outcomes.record(extra, "f", extra);
  EXPECT_EQ(outcomes.size(), RecentCreateOutcomes::kCapacity);
  EXPECT_TRUE(std::holds_alternative<RecentCreateOutcomes::Miss>(outcomes.lookup(ids[1], "f")));
  EXPECT_TRUE(std::holds_alternative<CreateOutcome>(outcomes.lookup(ids[0], "f")));
  // A conflicting lookup does not count as use.
  EXPECT_TRUE(std::holds_alternative<RecentCreateOutcomes::Conflict>(outcomes.lookup(ids[2], "other")));
  const auto another = core::Uuid::new_v4();
  outcomes.record(another, "f", another);
  EXPECT_TRUE(std::holds_alternative<RecentCreateOutcomes::Miss>(outcomes.lookup(ids[2], "f")));
}

// ---- per-operation locks ----

TEST(OperationLockRegistry, SerialisesOneIdAndLetsOthersPass) {
  OperationLockRegistry locks;
  const auto id = core::Uuid::new_v4();
  auto held = locks.acquire(id);

  std::atomic<bool> same_done{false};
  std::thread same([&] {
    auto guard = locks.acquire(id);
    same_done = true;
  });
  // Another id does not wait for the held one.
  auto other = std::async(std::launch::async, [&] { auto guard = locks.acquire(core::Uuid::new_v4()); });
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(same_done);
  held.unlock();
  same.join();
  EXPECT_TRUE(same_done);
  // Nobody holds any lock now: the next acquisition sheds every dead entry.
  { auto again = locks.acquire(core::Uuid::new_v4()); }
  EXPECT_EQ(locks.size(), 1u);
}

// ---- recording outcomes ----

class CreateOutcomeTest : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  // A stored intent of an idempotent create.
  core::WorkItemFull intent(bool archived = false) {
    auto w = item("child", dir_.path().string());
    w.client_operation_id = w.id;
    w.client_operation_fingerprint = "f";
    w.client_operation_completed = false;
    w.archived = archived;
    if (archived) w.archived_at = core::now();
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }

  CreateIntentSlot registered() {
    return engine::worktrees::register_create_intent(ctx_->worktree_create_intents, dir_.path());
  }
  std::uint64_t intents() const { return ctx_->worktree_create_intents->count_for_path(dir_.path()); }

  tavrin::testing::TempDir dir_{"tavrin-create"};
};

TEST_F(CreateOutcomeTest, FinalisingASuccessCompletesAndUnarchivesTheItem) {
  const auto w = intent(/*archived=*/true);
  auto done = finalize_create_outcome(*ctx_, w.id, std::nullopt);
  ASSERT_TRUE(done) << done.error();
  auto stored = ctx_->work_items->load(w.id).value();
  EXPECT_EQ(stored.client_operation_completed, true);
  EXPECT_EQ(stored.client_operation_terminal_error, std::nullopt);
  EXPECT_FALSE(stored.archived);
  EXPECT_EQ(stored.archived_at, std::nullopt);
  EXPECT_EQ(ctx_->get_work_item(w.id), stored);
}

TEST_F(CreateOutcomeTest, FinalisingAFailureKeepsTheArchiveFieldsAndCachesEvenArchived) {
  const auto w = intent(/*archived=*/true);
  ASSERT_TRUE(finalize_create_outcome(*ctx_, w.id, std::string("kept")));
  auto stored = ctx_->work_items->load(w.id).value();
  EXPECT_EQ(stored.client_operation_completed, true);
  EXPECT_EQ(stored.client_operation_terminal_error, "kept");
  EXPECT_TRUE(stored.archived);
  EXPECT_EQ(stored.archived_at, w.archived_at);
  EXPECT_EQ(ctx_->get_work_item(w.id), stored);
}

TEST_F(CreateOutcomeTest, FinalisingRequiresTheMarkerAndSavesNothingWithoutIt) {
  struct Case {
    const char* name;
    std::function<void(core::WorkItemFull&)> change;
  };
  const std::vector<Case> cases = {
      {"no id", [](core::WorkItemFull& w) { w.client_operation_id.reset(); }},
      {"other id", [](core::WorkItemFull& w) { w.client_operation_id = core::Uuid::new_v4(); }},
      {"no fingerprint", [](core::WorkItemFull& w) { w.client_operation_fingerprint.reset(); }},
  };
  for (const auto& c : cases) {
    auto w = intent();
    c.change(w);
    ASSERT_TRUE(ctx_->work_items->save(w));
    CreateIntentSlot slot = registered();
    auto done = finalize_create_outcome_and_release_intent(*ctx_, w.id, std::nullopt, slot);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "durable session lost its client-operation marker") << c.name;
    EXPECT_EQ(ctx_->work_items->load(w.id).value(), w) << c.name;
    // The intent goes whatever the result.
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(intents(), 0u);
  }
  const auto missing = core::Uuid::new_v4();
  auto done = finalize_create_outcome(*ctx_, missing, std::nullopt);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "could not reload session outcome: Work item not found: " + missing.to_string());
}

TEST_F(CreateOutcomeTest, PublishingStoresTheCopyAndReleasesTheIntentOnlyOnSuccess) {
  auto w = intent();
  w.name = "changed in memory";
  CreateIntentSlot slot = registered();
  auto done = publish_create_outcome(*ctx_, w, std::string("kept"), slot);
  ASSERT_TRUE(done) << done.error();
  auto stored = ctx_->work_items->load(w.id).value();
  EXPECT_EQ(stored.name, "changed in memory");
  EXPECT_EQ(stored.client_operation_completed, true);
  EXPECT_EQ(stored.client_operation_terminal_error, "kept");
  EXPECT_EQ(ctx_->get_work_item(w.id), stored);
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(intents(), 0u);
}

TEST_F(CreateOutcomeTest, PublishingAnArchivedItemSavesItButKeepsTheIntent) {
  auto w = intent(/*archived=*/true);
  CreateIntentSlot slot = registered();
  auto done = publish_create_outcome(*ctx_, w, std::string("kept"), slot);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "could not publish session outcome: set_work_item: refusing to cache archived work item " +
                w.id.to_string());
  EXPECT_EQ(ctx_->work_items->load(w.id).value().client_operation_completed, true);
  EXPECT_FALSE(ctx_->get_work_item(w.id));
  EXPECT_TRUE(slot.has_value());
  EXPECT_EQ(intents(), 1u);

  // Without the marker nothing is saved and the intent stays too.
  auto lost = intent();
  lost.client_operation_id.reset();
  auto refused = publish_create_outcome(*ctx_, lost, std::nullopt, slot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "durable session lost its client-operation marker");
  EXPECT_EQ(ctx_->work_items->load(lost.id).value().client_operation_completed, false);
  EXPECT_EQ(intents(), 1u);
}

TEST(NewInteractive, IsAFreshUnstartedSessionWithoutMarker) {
  const auto project = core::Uuid::new_v4();
  auto a = core::WorkItemFull::new_interactive("n", "codex", "/w", project);
  auto b = core::WorkItemFull::new_interactive("n", "codex", "/w", project);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "n");
  EXPECT_EQ(a.working_directory, "/w");
  EXPECT_EQ(a.project_id, project);
  ASSERT_TRUE(std::holds_alternative<core::InteractiveKind>(a.kind));
  EXPECT_EQ(a.agent()->agent_id, "codex");
  EXPECT_EQ(a.last_active_at, a.created_at);
  EXPECT_FALSE(a.started_at || a.completed_at || a.archived_at || a.archived);
  EXPECT_FALSE(a.client_operation_id || a.client_operation_fingerprint || a.client_operation_completed ||
               a.client_operation_terminal_error);
  EXPECT_FALSE(a.permission_mode || a.current_model || a.harness_account_id);
}

}  // namespace
}  // namespace tavrin::engine::sessions
