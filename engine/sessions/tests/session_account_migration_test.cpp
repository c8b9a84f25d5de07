#include "engine/sessions/session_account_migration.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/claude/claude_transcripts.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/session_claim.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions {
namespace {

using tavrin::testing::read_file;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;
namespace fs = std::filesystem;

TEST(TranscriptLocation, CodexRolloutsByNameThenByFirstLine) {
  TempDir dir{"tavrin-rollouts"};
  const fs::path sessions = dir / "sessions";
  write_file(sessions / "2025" / "03" / "01" / "rollout-a-thread-1.jsonl", "{}\n");
  write_file(sessions / "2025" / "7" / "02" / "rollout-b.jsonl", "{\"id\":\"thread-2\"}\n{}\n");
  write_file(sessions / "2025" / "12" / "03" / "rollout-c.jsonl", std::string(70000, 'x') + "thread-3\n");
  write_file(sessions / "2025" / "latest" / "01" / "rollout-thread-4.jsonl", "{}\n");
  write_file(sessions / "elsewhere" / "rollout-thread-5.jsonl", "{}\n");
  fs::create_directories(sessions / "2025" / "12" / "04");
  fs::create_symlink(sessions / "2025" / "03" / "01" / "rollout-a-thread-1.jsonl",
                     sessions / "2025" / "12" / "04" / "rollout-link-thread-6.jsonl");

  auto by_name = find_codex_rollout(sessions, "thread-1");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->second, fs::path("2025/03/01/rollout-a-thread-1.jsonl"));
  auto by_line = find_codex_rollout(sessions, "thread-2");
  ASSERT_TRUE(by_line);
  EXPECT_EQ(by_line->second, fs::path("2025/7/02/rollout-b.jsonl"));
  EXPECT_FALSE(find_codex_rollout(sessions, "thread-3")) << "first line beyond 64 KiB";
  EXPECT_FALSE(find_codex_rollout(sessions, "thread-4")) << "a folder that is no number";
  EXPECT_FALSE(find_codex_rollout(sessions, "thread-6")) << "a symbolic link is no candidate";
  // The month folders are visited 03, 7, 12: the first match by content wins.
  write_file(sessions / "2025" / "12" / "03" / "rollout-d.jsonl", "{\"id\":\"thread-2\"}\n");
  EXPECT_EQ(find_codex_rollout(sessions, "thread-2")->second, fs::path("2025/7/02/rollout-b.jsonl"));
}

TEST(TranscriptLocation, ConfigHomesAndConversationIds) {
  TempDir home{"tavrin-home"};
  ScopedEnv home_env{"HOME", home.path().string()};
  {
    ScopedEnv blank{"CLAUDE_CONFIG_DIR", "   "};
    EXPECT_EQ(harness_config_home("claude-code", "system", "/accounts"), home / ".claude");
  }
  {
    ScopedEnv set{"CODEX_HOME", "/opt/codex-home"};
    EXPECT_EQ(harness_config_home("codex", "system", "/accounts"), fs::path("/opt/codex-home"));
  }
  EXPECT_EQ(harness_config_home("codex", "work", "/accounts"), fs::path("/accounts/codex/work"));
  EXPECT_FALSE(harness_config_home("gemini", "system", "/accounts"));
  EXPECT_TRUE(is_valid_conversation_id("abc-DEF_123"));
  EXPECT_FALSE(is_valid_conversation_id(""));
  EXPECT_FALSE(is_valid_conversation_id("../x"));
  EXPECT_FALSE(is_valid_conversation_id(std::string(129, 'a')));
}

class TranscriptCopyTest : public ::testing::Test {
 protected:
  TempDir dir_{"tavrin-copy"};
  fs::path source_dir_ = dir_ / "source";
  fs::path target_dir_ = dir_ / "target";
  fs::path source_ = source_dir_ / "projects" / "p" / "c1.jsonl";
  fs::path target_ = target_dir_ / "projects" / "p" / "c1.jsonl";
};

TEST_F(TranscriptCopyTest, CopiesOnceThenFindsItPresentAndRefusesADifferentOne) {
  write_file(source_, "line 1\nline 2\n");
  auto first = copy_transcript("claude-code", source_dir_, source_, target_dir_, target_);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, CopyOutcome::Copied);
  EXPECT_EQ(read_file(target_), "line 1\nline 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(target_.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tv-copy-")) << "no temporary file left";

  auto again = copy_transcript("claude-code", source_dir_, source_, target_dir_, target_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, CopyOutcome::AlreadyPresent);

  write_file(target_, "someone else's\n");
  auto conflict = copy_transcript("claude-code", source_dir_, source_, target_dir_, target_);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code(), "transcript_conflict");
  EXPECT_EQ(conflict.error().display(), "That account already has a different transcript for this session.");
  EXPECT_EQ(conflict.error().details(), nlohmann::json({{"mode", "copy"}}));
  EXPECT_EQ(read_file(target_), "someone else's\n");
}

TEST_F(TranscriptCopyTest, PathsMustStayInsideTheStore) {
  write_file(dir_ / "outside" / "c1.jsonl", "secret\n");
  fs::create_directories(source_dir_ / "projects");
  fs::create_symlink(dir_ / "outside", source_dir_ / "projects" / "escape");
  auto refused = copy_transcript("claude-code", source_dir_, source_dir_ / "projects" / "escape" / "c1.jsonl",
                                 target_dir_, target_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Refused a transcript path outside the session store.");
  EXPECT_FALSE(is_transcript_inside_store("claude-code", source_dir_, source_dir_ / "projects" / "x.txt"));
  EXPECT_FALSE(is_transcript_inside_store("claude-code", source_dir_, source_dir_ / "projects"));
}

class AccountMigrationTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    write_file(paths_.harness_accounts_file,
               "schema_version: 1\naccounts:\n"
               "  - {id: work, agent_id: claude-code, email: a@b.c, auth_method: oauth, created_at: x}\n"
               "  - {id: other, agent_id: codex, email: a@b.c, auth_method: oauth, created_at: x}\n");
  }

  core::WorkItemFull claude_session(std::optional<std::string> conversation,
                                    core::WorkItemStatus status = core::WorkItemStatus::Stopped) {
    core::WorkItemFull w = item("m", (home_ / "proj").string(), status);
    w.agent()->harness_state.conversation_id = std::move(conversation);
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }

  fs::path home_ = fs::path(std::getenv("HOME"));
  ScopedEnv claude_dir_{"CLAUDE_CONFIG_DIR", std::nullopt};
};

TEST_F(AccountMigrationTest, RefusalsInTheirOrder) {
  struct Case {
    std::string id;
    std::string target;
    std::string code;
    std::string message;
  };
  const core::WorkItemFull pinned = claude_session("c-1");
  core::WorkItemFull gemini = item("g");
  gemini.agent()->agent_id = "gemini";
  ASSERT_TRUE(ctx_->work_items->save(gemini));
  const std::vector<Case> cases = {
      {"nope", "work", "validation_error", "work_item_id must be a session id"},
      {core::Uuid::new_v4().to_string(), "work", "work_item_missing", "That session is not on this host."},
      {gemini.id.to_string(), "work", "unsupported_agent",
       "Only Claude Code and Codex sessions can continue on another account."},
      {pinned.id.to_string(), "  ", "validation_error", "target_account_id required"},
      {pinned.id.to_string(), "bad/id", "invalid_account_id", "That account id is not valid."},
      {pinned.id.to_string(), "ghost", "account_missing",
       "That account is not in the account registry on this host."},
      {pinned.id.to_string(), "other", "account_missing", "That account belongs to a different agent."},
      {pinned.id.to_string(), " system ", "validation_error", "This session already runs on that account."},
  };
  for (const Case& c : cases) {
    auto result = migrate_session_account(*ctx_, c.id, c.target, true);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code(), c.code) << c.message;
    EXPECT_EQ(result.error().display(), c.message);
  }
  auto gemini_refusal = migrate_session_account(*ctx_, gemini.id.to_string(), "work", true);
  EXPECT_EQ(gemini_refusal.error().details(), nlohmann::json({{"agent_id", "gemini"}}));
}

TEST_F(AccountMigrationTest, BusySessionsAreRefused) {
  const core::WorkItemFull ready = claude_session("c-1", core::WorkItemStatus::Ready);
  auto busy = migrate_session_account(*ctx_, ready.id.to_string(), "work", true);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "Stop this session before continuing it on another account.");

  const core::WorkItemFull failed = claude_session("c-1", core::WorkItemStatus::Failed);
  auto claim = claim_session_start(*ctx_, failed.id);
  ASSERT_TRUE(claim);
  auto starting = migrate_session_account(*ctx_, failed.id.to_string(), "work", true);
  ASSERT_FALSE(starting);
  EXPECT_EQ(starting.error().display(), "This session is starting; try again once it settles.");
}

TEST_F(AccountMigrationTest, FreshDropsTheConversationAndRecordsTheSwitch) {
  const core::WorkItemFull w = claude_session(std::nullopt, core::WorkItemStatus::Interrupted);
  auto result = migrate_session_account(*ctx_, w.id.to_string(), " work ", true);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, (SessionAccountSwitchResult{w.id.to_string(), "claude-code", "system", "work", "fresh",
                                                 "fresh", true}));
  EXPECT_EQ(ctx_->work_items->get(w.id)->harness_account_id, "work");
  EXPECT_EQ(sink_->updated_items().back().harness_account_id, "work");
  const std::string audit = read_file(paths_.audit / "global.jsonl");
  const auto line = nlohmann::json::parse(audit.substr(0, audit.find('\n')));
  EXPECT_EQ(line["event"], "harness_account_session_switch");
  EXPECT_EQ(line["details"]["outcome"], "fresh");
  EXPECT_EQ(line["details"]["target_account_id"], "work");

  // Back to the host's own login, without a registry lookup.
  auto back = migrate_session_account(*ctx_, w.id.to_string(), "system", true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source_account_id, "work");
  EXPECT_EQ(ctx_->work_items->get(w.id)->harness_account_id, "system");
}

TEST_F(AccountMigrationTest, CopyTakesTheTranscriptAlong) {
  const core::WorkItemFull w = claude_session("conv-1");
  // The transcript lives under another project folder of the host's login.
  write_file(home_ / ".claude" / "projects" / "old-project" / "conv-1.jsonl", "{\"a\":1}\n");
  auto copied = migrate_session_account(*ctx_, w.id.to_string(), "work", false);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(copied->outcome, "copied");
  EXPECT_FALSE(copied->conversation_id_cleared);
  const fs::path target = paths_.harness_accounts_dir / "claude-code" / "work" / "projects" /
                          adapters::claude::claude_project_folder_name(w.working_directory) / "conv-1.jsonl";
  EXPECT_EQ(read_file(target), "{\"a\":1}\n");
  EXPECT_EQ(ctx_->work_items->get(w.id)->agent()->harness_state.conversation_id, "conv-1");

  const core::WorkItemFull none = claude_session(std::nullopt);
  auto nothing = migrate_session_account(*ctx_, none.id.to_string(), "work", false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), "This session has no saved transcript yet.");
  const core::WorkItemFull lost = claude_session("conv-missing");
  auto not_found = migrate_session_account(*ctx_, lost.id.to_string(), "work", false);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().code(), "transcript_not_found");
  EXPECT_EQ(not_found.error().display(), "No saved transcript for this session under the current account.");
}

}  // namespace
}  // namespace tavrin::engine::sessions
