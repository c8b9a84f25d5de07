// Approvals that an agent asked for inside its own protocol are answered
// through its adapter, on its live process. An answer the agent never
// received is not recorded: the approval stays pending for another try.

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/testing/fake_relay.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::prompts {
namespace {

using namespace std::chrono_literals;
using Kind = PromptResponseError::Kind;

class AdapterApprovalTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ctx_->relay_connection = relay_.connection();
    permissions_ = std::make_shared<PermissionState>(ctx_, nullptr);
  }

  /// A waiting session with the approval "perm-1" (the agent's request 900).
  core::WorkItemFull waiting_session(bool live) {
    core::WorkItemFull w = session(core::WorkItemStatus::Waiting);
    if (live) {
      auto s = services_for(w);
      s.agent_stdin = spawn_agent("cat >/dev/null");
      register_entry(s, s.agent_stdin->pid());
    }
    AdapterApproval approval;
    approval.request_id = "900";
    approval.work_item_id = w.id;
    approval.tool_name = "item/commandExecution/requestApproval";
    approval.description = "run ls";
    permissions_->register_adapter_approval("perm-1", std::move(approval));
    return w;
  }

  std::vector<std::string> pending_ids(const core::Uuid& id) const {
    std::vector<std::string> ids;
    for (const auto& [permission_id, approval] : permissions_->codex_approvals_snapshot(id))
      ids.push_back(permission_id);
    return ids;
  }

  /// The `prompt_resolved` lines of the session's log.
  std::vector<std::string> resolved_lines(const core::WorkItemFull& w) const {
    std::vector<std::string> lines;
    std::ifstream in(*w.session_path());
    for (std::string line; std::getline(in, line);) {
      if (line.find(R"("type":"prompt_resolved")") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  core::WorkItemStatus status_of(const core::Uuid& id) const { return ctx_->work_items->get(id)->status; }

  testing::FakeRelay relay_;
  std::shared_ptr<PermissionState> permissions_;
};

TEST_F(AdapterApprovalTest, TheAnswerIsRecordedOnlyWhenTheAgentReceivedIt) {
  struct Case {
    std::string name;
    bool live;
    bool adapter_fails;
    PermissionAction action;
    std::optional<Kind> error;
    std::string error_text;
    bool allowed;
    std::string status_word;
  };
  const Case cases[] = {
      {"approved", true, false, PermissionAction::Approve, {}, "", true, "approved"},
      {"denied", true, false, PermissionAction::Deny, {}, "", false, "denied"},
      {"always allowed", true, false, PermissionAction::AlwaysAllow, {}, "", true, "always_allowed"},
      {"adapter refuses", true, true, PermissionAction::Approve, Kind::AdapterFailed,
       "adapter failure: ", false, ""},
      {"no live process", false, false, PermissionAction::Approve, Kind::WorkItemNotFound,
       "work item not found: no live agent process for session ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_ = std::make_shared<testing::ScriptedAdapter>();
    adapter_->fail_answers = c.adapter_fails;
    const auto w = waiting_session(c.live);
    ResolveOptions options;
    options.resolved_by = {"user-1", "Ada"};

    auto resolved = permissions_->resolve(w.id, "perm-1", c.action, options);
    if (c.error) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind, *c.error);
      EXPECT_TRUE(resolved.error().display().starts_with(c.error_text)) << resolved.error().display();
      EXPECT_EQ(pending_ids(w.id), std::vector<std::string>{"perm-1"});
      EXPECT_TRUE(resolved_lines(w).empty());
      EXPECT_EQ(status_of(w.id), core::WorkItemStatus::Waiting);
      EXPECT_TRUE(relay_.frames().empty());
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().display();
    EXPECT_EQ(adapter_->answered(), (std::vector<std::pair<std::string, bool>>{{"900", c.allowed}}));
    EXPECT_TRUE(pending_ids(w.id).empty());
    EXPECT_EQ(status_of(w.id), core::WorkItemStatus::Running);
    const auto lines = resolved_lines(w);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("status":")" + c.status_word + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"("resolved_by_name":"Ada")"), std::string::npos) << lines[0];
    const auto frames = relay_.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find(R"("permission_ids":[])"), std::string::npos) << frames[0];
    // Answered once: a second answer finds nothing.
    EXPECT_EQ(permissions_->resolve(w.id, "perm-1", c.action).error().kind, Kind::PromptNotFound);
  }
}

TEST_F(AdapterApprovalTest, ApprovalsAreKeptPerSession) {
  const auto w = waiting_session(true);
  const auto other = session(core::WorkItemStatus::Waiting);
  auto misdirected = permissions_->resolve(other.id, "perm-1", PermissionAction::Approve);
  ASSERT_FALSE(misdirected);
  EXPECT_EQ(misdirected.error().display(),
            "permission not found: No pending Codex approval with permission_id: perm-1");
  EXPECT_EQ(pending_ids(w.id), std::vector<std::string>{"perm-1"});
}

TEST_F(AdapterApprovalTest, OfTwoAnswersAtOnceOnlyOneReachesTheAgent) {
  const auto w = waiting_session(true);
  // Holding the process's own lock keeps the first answer inside its adapter call.
  auto entry = ctx_->process_manager->get(w.id);
  ASSERT_TRUE(entry);
  auto held = entry->state->lock->lock();
  auto first = std::async(std::launch::async,
                          [&] { return permissions_->resolve(w.id, "perm-1", PermissionAction::Approve); });
  ASSERT_TRUE(eventually([&] { return pending_ids(w.id).empty(); }));
  auto second = permissions_->resolve(w.id, "perm-1", PermissionAction::Deny);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::PromptNotFound);
  held.unlock();
  auto answered = first.get();
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(adapter_->answered(), (std::vector<std::pair<std::string, bool>>{{"900", true}}));
  EXPECT_EQ(resolved_lines(w).size(), 1u);
}

}  // namespace
}  // namespace tavrin::engine::prompts
