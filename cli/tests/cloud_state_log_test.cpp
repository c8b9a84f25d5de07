// The daemon's log of cloud-state events at its default and its most verbose
// filter: which kinds are written at which level, and some fields.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud_state_subscriber.hpp"
#include "core/log.hpp"

namespace tavrin::cli::daemon {
namespace {

namespace cloud = engine::cloud;

class FilterGuard {
 public:
  explicit FilterGuard(std::string filter) { (void)log::init({std::move(filter), false, std::nullopt}); }
  ~FilterGuard() { (void)log::init({"warn", false, std::nullopt}); }
};

std::vector<log::CapturedLine> logged(const cloud::CloudStateEvent& event) {
  log::ScopedCapture capture;
  log_cloud_state_event(event);
  return capture.lines();
}

TEST(CloudStateLog, WindowRequestsWriteNothingAtAnyLevel) {
  const cloud::CloudStateEvent dropped[] = {
      cloud::PortsUpdated{},
      cloud::EmulatorRevealRequested{"ios", "d-1", "Phone", "test", {}, {}, {}},
      cloud::EditorOpenRequested{"/w/a.rs", "/w", "a.rs", 3, 1, "i-1", "/w"},
      cloud::DebugBreakpointsRequested{"/w/a.rs", {3}, "toggle"},
  };
  for (const char* filter : {"info", "trace"}) {
    FilterGuard guard(filter);
    for (const auto& event : dropped) EXPECT_TRUE(logged(event).empty()) << filter << " " << event.index();
  }
}

TEST(CloudStateLog, TheDefaultFilterKeepsInfoRowsAndDropsDebugRows) {
  FilterGuard guard("info");
  engine::terminal::AgentStatusRow row;
  row.terminal_id = "t-1";
  row.agent_id = "claude";
  const std::pair<cloud::CloudStateEvent, std::optional<std::string>> cases[] = {
      {cloud::HostAvatarUpdated{"h-1", "red", std::nullopt, std::nullopt}, std::nullopt},
      {cloud::TerminalAgentStatus{row}, std::nullopt},
      {cloud::GitStatusChanged{"i-1", {}}, std::nullopt},
      {cloud::AssistantChannelMessage{"a-1", nlohmann::json::object()}, std::nullopt},
      {cloud::PresenceSnapshot{}, "Presence snapshot received device_count=0"},
      {cloud::PresenceSnapshot{{nlohmann::json::object(), nlohmann::json::object()}},
       "Presence snapshot received device_count=2"},
      {cloud::WorkItemCreated{nlohmann::json::object()}, "Work item created via relay"},
      {cloud::HostRevoked{"tenant reset"},
       "Host revoked by relay — credentials cleared, daemon cannot continue without re-activation "
       "reason=tenant reset"},
  };
  for (const auto& [event, message] : cases) {
    auto lines = logged(event);
    if (!message) {
      EXPECT_TRUE(lines.empty()) << event.index();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << *message;
    EXPECT_EQ(lines[0].message, *message);
    EXPECT_EQ(lines[0].target, "tavrin::daemon");
  }
}

TEST(CloudStateLog, AChannelMessageKeepsItsTextAndAMessageField) {
  FilterGuard guard("debug");
  auto lines = logged(cloud::AssistantChannelMessage{"a-1", nlohmann::json{{"text", "hi"}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].message,
            R"(Personal AI assistant channel message assistant_id=a-1 message={"text":"hi"})");
}

}  // namespace
}  // namespace tavrin::cli::daemon
