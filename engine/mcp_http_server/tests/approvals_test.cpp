#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "engine/mcp_http_server/approvals.hpp"
#include "engine/prompts/pending_prompts.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using namespace std::chrono_literals;
using engine::prompts::PermissionAction;
using mcp_http_server::ApprovalEnd;
using mcp_http_server::ApprovalKind;
using mcp_http_server::ApprovalOutcome;
using mcp_http_server::ComputerUseApprovalOutcome;
using mcp_http_server::FeedbackApprovalOutcome;

std::string outcome_text(const ApprovalOutcome& outcome) {
  if (const auto* feedback = std::get_if<FeedbackApprovalOutcome>(&outcome)) {
    constexpr const char* kNames[] = {"approved", "denied", "not_approved", "failed"};
    return kNames[static_cast<int>(*feedback)];
  }
  constexpr const char* kNames[] = {"approved", "approved_always",     "denied", "cancelled",
                                    "closed",   "session_unavailable", "failed"};
  return kNames[static_cast<int>(std::get<ComputerUseApprovalOutcome>(outcome))];
}

TEST(Approvals, OutcomesPerKind) {
  using mcp_http_server::approval_outcome;
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::Feedback, ApprovalEnd::Decided,
                                          PermissionAction::AlwaysAllow)),
            "approved");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::ComputerUse, ApprovalEnd::Decided,
                                          PermissionAction::AlwaysAllow)),
            "approved_always");
  EXPECT_EQ(
      outcome_text(approval_outcome(ApprovalKind::Feedback, ApprovalEnd::Decided, PermissionAction::Deny)),
      "denied");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::Feedback, ApprovalEnd::Cancelled)), "not_approved");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::Feedback, ApprovalEnd::Closed)), "not_approved");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::Feedback, ApprovalEnd::SessionUnavailable)),
            "not_approved");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::ComputerUse, ApprovalEnd::Closed)), "closed");
  EXPECT_EQ(outcome_text(approval_outcome(ApprovalKind::ComputerUse, ApprovalEnd::SessionUnavailable)),
            "session_unavailable");
}

// Serves POST /computer/... and POST /feedback/submit with a held approval
// whose reply names the outcome.
class ApprovalRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    auto family = [](ApprovalKind kind) {
      return [kind](mcp_http_server::ServerContext& server,
                    const mcp_http_server::FamilyRequest& request) -> mcp_http_server::RouteOutcome {
        auto body = nlohmann::json::parse(request.body);
        mcp_http_server::ApprovalRequest ask{kind, *core::Uuid::parse(body["session_id"].get<std::string>()),
                                             "may I?", nlohmann::json{{"app_name", "Files"}}};
        auto started = mcp_http_server::begin_approval(server, ask);
        if (!started)
          return mcp_http_server::json_response(200, {{"outcome", outcome_text(started.error())}});
        return mcp_http_server::HeldApproval{
            kind, std::move(*started), [](const ApprovalOutcome& outcome) {
              return mcp_http_server::json_response(200, {{"outcome", outcome_text(outcome)}});
            }};
      };
    };
    host.families[mcp_http_server::RouteFamily::ComputerUse] = family(ApprovalKind::ComputerUse);
    host.families[mcp_http_server::RouteFamily::Feedback] = family(ApprovalKind::Feedback);
    start(host);
    session_ = make_session();
  }

  std::string body() const { return nlohmann::json{{"session_id", session_.item.id.to_string()}}.dump(); }

  std::string wait_for_prompt() {
    for (int i = 0; i < 500; ++i) {
      auto pending = server_->permissions->pending_snapshot(session_.item.id);
      if (!pending.empty()) return pending[0].id;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no prompt was registered";
    return {};
  }

  Session session_;
};

TEST_F(ApprovalRoutesTest, DecisionsMapPerKind) {
  auto computer = std::async(std::launch::async, [this] { return post("/computer/click", body()); });
  ASSERT_TRUE(
      server_->permissions->resolve(session_.item.id, wait_for_prompt(), PermissionAction::AlwaysAllow));
  EXPECT_EQ(computer.get().json()["outcome"], "approved_always");

  auto feedback = std::async(std::launch::async, [this] { return post("/feedback/submit", body()); });
  ASSERT_TRUE(
      server_->permissions->resolve(session_.item.id, wait_for_prompt(), PermissionAction::AlwaysAllow));
  EXPECT_EQ(feedback.get().json()["outcome"], "approved");
}

TEST_F(ApprovalRoutesTest, ClientGoingAwayWithdrawsThePrompt) {
  {
    Client client(port());
    client.send(post_request("/computer/click", body()));
    wait_for_prompt();
    for (int i = 0;
         i < 500 && ctx_->work_items->get(session_.item.id)->status != core::WorkItemStatus::Waiting; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ctx_->work_items->get(session_.item.id)->status, core::WorkItemStatus::Waiting);
    // More bytes from the client do not end the wait.
    client.send("extra");
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(server_->permissions->pending_snapshot(session_.item.id).size(), 1u);
  }
  for (int i = 0; i < 500 && !server_->permissions->pending_snapshot(session_.item.id).empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(server_->permissions->pending_snapshot(session_.item.id).empty());
  for (int i = 0; i < 500 && ctx_->work_items->get(session_.item.id)->status != core::WorkItemStatus::Running;
       ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ctx_->work_items->get(session_.item.id)->status, core::WorkItemStatus::Running);
}

TEST_F(ApprovalRoutesTest, StoppedSessionIsUnavailableWithoutAPrompt) {
  session_.item.status = core::WorkItemStatus::Stopped;
  ctx_->persist_work_item(session_.item);
  EXPECT_EQ(post("/computer/click", body()).json()["outcome"], "session_unavailable");
  EXPECT_EQ(post("/feedback/submit", body()).json()["outcome"], "not_approved");
  EXPECT_TRUE(server_->permissions->pending_snapshot(std::nullopt).empty());
  EXPECT_EQ(server_->pending_prompts->count(session_.item.id), 0u);
}

}  // namespace
}  // namespace tavrin::engine::testing
