#include "engine/cloud/cloud_state_event.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::cloud {
namespace {

using nlohmann::json;

template <std::size_t... I>
std::vector<CloudStateEvent> one_of_each(std::index_sequence<I...>) {
  return {CloudStateEvent(std::in_place_index<I>)...};
}

TEST(CloudStateEvent, EveryVariantHasItsCatalogueName) {
  const std::vector<std::string> names = {"cloud-connection-state",
                                          "cloud-revoked",
                                          "cloud-cooling-off",
                                          "host-avatar-updated",
                                          "host-label-updated",
                                          "org-tags-updated",
                                          "presence:update",
                                          "presence:snapshot",
                                          "session:settings_changed",
                                          "git_status_changed",
                                          "ports-updated",
                                          "work_item:created",
                                          "terminal-created",
                                          "terminal-agent-status",
                                          "terminal-resized",
                                          "terminal-exited",
                                          "terminal-cleared",
                                          "terminal-dimension-owner",
                                          "terminal-renamed",
                                          "terminal-reordered",
                                          "schedule-fired",
                                          "schedule-updated",
                                          "schedule-run-updated",
                                          "routine-run-failed",
                                          "assistant-created",
                                          "assistant-updated",
                                          "assistant-deleted",
                                          "assistant-wake-started",
                                          "assistant-wake-completed",
                                          "assistant-channel-message",
                                          "assistant-chat-message-read",
                                          "channel-read-state-snapshot",
                                          "channel-read-state-updated",
                                          "assistant-activity-update",
                                          "visibility-sync",
                                          "visibility-updated",
                                          "board-changed",
                                          "task-changed",
                                          "board-member-changed",
                                          "topic-host-binding-changed",
                                          "governance-sync",
                                          "agents-updated",
                                          "projects-updated",
                                          "terminal-presets-updated",
                                          "provider-usage-updated",
                                          "emulator-reveal-requested",
                                          "editor-open-requested",
                                          "debug-breakpoints-requested"};
  const auto events = one_of_each(std::make_index_sequence<std::variant_size_v<CloudStateEvent>>{});
  ASSERT_EQ(events.size(), 48u);
  ASSERT_EQ(names.size(), 48u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(window_event_name(events[i]), names[i]) << variant_name(events[i]);
    // Every name is one the window shell accepts.
    for (char c : names[i])
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-' || c == ':' || c == '_' || (c >= '0' && c <= '9'));
    (void)window_event_payload(events[i]);
  }
}

TEST(CloudStateEvent, NamedPayloadsWriteAbsentValuesAsNull) {
  EXPECT_EQ(window_event_payload(OrgTagsUpdated{}), json(nullptr));
  EXPECT_EQ(window_event_payload(ConnectionState{"connected"}), json("connected"));
  EXPECT_EQ(window_event_payload(HostAvatarUpdated{"h1", std::nullopt, std::nullopt, std::nullopt}),
            json::parse(R"({"host_id":"h1","avatar_color":null,"avatar_initials":null,"avatar_icon":null})"));
  EXPECT_EQ(window_event_payload(CoolingOff{1700000000000, 3}),
            json::parse(R"({"cooling_off_until_ms":1700000000000,"consecutive_429s":3})"));
  EXPECT_EQ(window_event_payload(PresenceSnapshot{}), json::parse(R"({"devices":[]})"));
  EXPECT_EQ(window_event_payload(AssistantChatMessageRead{"a", {3, 4}, "t"}),
            json::parse(R"({"assistant_id":"a","message_sequences":[3,4],"read_at":"t"})"));
  EXPECT_EQ(window_event_payload(AssistantActivity{"a", engine::AssistantActivity::Waiting}),
            json::parse(R"({"assistant_id":"a","activity":"waiting"})"));
  EXPECT_EQ(window_event_payload(DebugBreakpointsRequested{"/f.rs", {1, 9}, "set"}),
            json::parse(R"({"path":"/f.rs","lines":[1,9],"action":"set"})"));
  EXPECT_EQ(
      window_event_payload(RoutineRunFailed{"schedule", "n", "e", "p", "s1", std::nullopt, std::nullopt, 5}),
      json::parse(R"({"source":"schedule","schedule_id":"s1","assistant_id":null,"name":"n","error":"e",
                            "phase":"p","occurred_at_ms":5,"instruction_file":null})"));
  // Keys come out sorted.
  EXPECT_EQ(window_event_payload(HostLabelUpdated{"h", "l"}).dump(), R"({"host_id":"h","label":"l"})");
}

TEST(CloudStateEvent, PassThroughVariantsDeliverOnlyTheirValue) {
  const json value = json::parse(R"({"x":[1,2]})");
  EXPECT_EQ(window_event_payload(SessionSettingsChanged{"s", value}), value);
  EXPECT_EQ(window_event_payload(GitStatusChanged{"id", value}), value);
  EXPECT_EQ(window_event_payload(TerminalReordered{"scope", value}), value);
  EXPECT_EQ(window_event_payload(AgentsUpdated{json(nullptr)}), json(nullptr));
  EXPECT_EQ(window_event_payload(AssistantChannelMessage{"a", value}),
            json::parse(R"({"assistant_id":"a","message":{"x":[1,2]}})"));
}

TEST(CloudStateEvent, TerminalScopeIsHostOrProject) {
  EXPECT_EQ(window_event_payload(TerminalResized{"p", "t", "h", 80, 24}),
            json::parse(R"({"terminal_id":"t","cols":80,"rows":24,"host_id":"h"})"));
  EXPECT_EQ(window_event_payload(TerminalResized{"p", "t", std::nullopt, 80, 24}),
            json::parse(R"({"terminal_id":"t","cols":80,"rows":24,"project_id":"p"})"));
  EXPECT_EQ(window_event_payload(TerminalExited{"p", "t", std::nullopt, std::nullopt}),
            json::parse(R"({"terminal_id":"t","exit_code":null,"project_id":"p"})"));
  EXPECT_EQ(window_event_payload(TerminalExited{"p", "t", std::nullopt, -9})["exit_code"], -9);
  EXPECT_EQ(window_event_payload(
                TerminalDimensionOwner{"p", "t", "me", std::nullopt, std::nullopt, 30, std::nullopt}),
            json::parse(R"({"terminal_id":"t","owner":"me","cols":null,"rows":30,"project_id":"p"})"));
  EXPECT_EQ(window_event_payload(TerminalDimensionOwner{"p", "t", "me", "h", 1, 2, true})["owner_is_self"],
            true);
  EXPECT_EQ(window_event_payload(TerminalCleared{"p", "t", "h", 7}),
            json::parse(R"({"terminal_id":"t","seq":7,"host_id":"h"})"));
  json not_object = json::array();
  insert_terminal_scope(not_object, "p", std::nullopt);
  EXPECT_EQ(not_object, json::array());
}

TEST(CloudStateEvent, FinishedAtIsUtcTextOrNull) {
  ScheduleRunUpdated run{"s", "r", "done", "name", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(window_event_payload(run)["finished_at"], json(nullptr));
  run.finished_at = core::from_epoch_ms(1'700'000'000'000);
  EXPECT_EQ(window_event_payload(run)["finished_at"], "2023-11-14T22:13:20Z");
  run.finished_at = core::from_epoch_ms(1'700'000'000'250);
  EXPECT_EQ(window_event_payload(run)["finished_at"], "2023-11-14T22:13:20.250Z");
}

TEST(CloudStateEvent, AgentStatusRowLeavesAbsentKeysOut) {
  terminal::AgentStatusRow row;
  row.project_id = "p";
  row.terminal_id = "t";
  row.agent_id = "claude-code";
  row.status = terminal::AgentStatus::Waiting;
  row.state_started_at = "a";
  row.updated_at = "b";
  const json payload = window_event_payload(TerminalAgentStatus{row});
  EXPECT_EQ(payload,
            json::parse(R"({"project_id":"p","terminal_id":"t","agent_id":"claude-code","status":"waiting",
      "state_started_at":"a","updated_at":"b","session_boundary":false,"interrupted":false,"removed":false,
      "unconfirmed":false})"));
  EXPECT_EQ(terminal::agent_status_row_json(row).dump().substr(0, 36),
            R"({"project_id":"p","terminal_id":"t",)");
}

}  // namespace
}  // namespace tavrin::engine::cloud
