// What the agent reports about the session as a whole: mode changes and
// their rollback, models, titles, plans and plan mode, its own session
// record, replies the engine owes it and session/close answers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/sessions/agent_session_record.hpp"
#include "engine/sessions/agent_titles.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using adapters::AdapterEvent;
using nlohmann::json;
using testing::ReaderTest;

class StateTest : public ReaderTest {
 protected:
  struct Live {
    core::WorkItemFull item;
    ReaderServices services;
    std::shared_ptr<StdoutReader> reader;
  };

  Live live(core::WorkItemStatus status = core::WorkItemStatus::Running) {
    Live l;
    l.item = session(status);
    l.services = services_for(l.item);
    l.services.ui_events = [this](cloud::CloudStateEvent event) {
      std::lock_guard lock(ui_mutex_);
      ui_events_.push_back(std::move(event));
    };
    register_entry(l.services);
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
    return l;
  }

  void with_relay(Live& l) {
    auto [raw_tx, raw_rx] = core::unbounded_channel<std::string>();
    auto [msg_tx, msg_rx] = core::unbounded_channel<cloud::CloudOutgoingMessage>();
    relay_->connection.attach_senders(std::move(raw_tx), std::move(msg_tx));
    relay_frames_ = std::make_shared<core::Receiver<std::string>>(std::move(raw_rx));
    relay_messages_ = std::make_shared<core::Receiver<cloud::CloudOutgoingMessage>>(std::move(msg_rx));
    l.services.relay_connection = relay_;
    l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
  }

  std::vector<json> relay_frames() {
    std::vector<json> frames;
    while (auto frame = relay_frames_->try_recv()) frames.push_back(json::parse(*frame));
    return frames;
  }

  std::vector<json> settings_changes() {
    std::lock_guard lock(ui_mutex_);
    std::vector<json> payloads;
    for (const auto& event : ui_events_) {
      if (const auto* change = std::get_if<cloud::SessionSettingsChanged>(&event))
        payloads.push_back(*change->payload);
    }
    return payloads;
  }

  std::string live_mode(const core::WorkItemFull& w) {
    return ctx_->process_manager->get(w.id)->permission_mode;
  }

  std::mutex ui_mutex_;
  std::vector<cloud::CloudStateEvent> ui_events_;
  std::shared_ptr<core::Receiver<std::string>> relay_frames_;
  std::shared_ptr<core::Receiver<cloud::CloudOutgoingMessage>> relay_messages_;
};

TEST_F(StateTest, AConfirmedModeChangeIsStoredPublishedRelayedAndAnnounced) {
  auto l = live();
  with_relay(l);
  l.services.pending_mode_changes->set({{"c-1", "default"}});
  const auto updates = sink_->updated_items().size();
  l.reader->handle_event(AdapterEvent::ModeStateUpdated{
      {"acceptEdits", {{"acceptEdits", "Accept", std::nullopt}}, std::nullopt}, "c-1"});
  EXPECT_TRUE(l.services.pending_mode_changes->get().empty());
  EXPECT_EQ(live_mode(l.item), "acceptEdits");
  EXPECT_EQ(stored(l.item).permission_mode, "acceptEdits");
  EXPECT_EQ(sink_->updated_items().size(), updates + 1);
  const auto frames = relay_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["type"], "session_settings");
  EXPECT_EQ(frames[0]["permission_mode"], "acceptEdits");
  EXPECT_EQ(frames[0]["agent_id"], "codex");
  EXPECT_EQ(settings_changes(),
            (std::vector<json>{{{"sessionId", l.item.id.to_string()}, {"permissionMode", "acceptEdits"}}}));
  ASSERT_TRUE(ctx_->process_manager->get(l.item.id)->slots->mode_state.get());

  // The same mode again still publishes, relays and announces.
  l.reader->handle_event(AdapterEvent::ModeStateUpdated{{"acceptEdits", {}, std::nullopt}, std::nullopt});
  EXPECT_EQ(sink_->updated_items().size(), updates + 2);
  EXPECT_EQ(settings_changes().size(), 2u);
}

TEST_F(StateTest, ARejectedModeChangeRollsBackToTheStashedMode) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live();
  l.services.pending_mode_changes->set({{"c-2", "default"}});
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { registry.processes.at(l.item.id).permission_mode = "plan"; });
  l.reader->handle_event(AdapterEvent::ModeChangeRejected{"c-2", "plan", "not allowed"});
  EXPECT_EQ(live_mode(l.item), "default");
  EXPECT_EQ(stored(l.item).permission_mode, "default");
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "ACP mode change to 'plan' rejected: not allowed; rolled back to 'default' (correlation_id=c-2)"));
  l.reader->handle_event(AdapterEvent::ModeChangeRejected{"c-3", "plan", "again"});
  EXPECT_TRUE(capture.contains(log::Level::Warn, "rejected without engine pending stash"));
}

TEST_F(StateTest, ASupersededReaderOnlyDrainsTheStash) {
  auto l = live();
  l.services.pending_mode_changes->set({{"c-4", "default"}});
  auto newer = l.services;
  newer.generation += 1;
  newer.superseded = std::make_shared<std::atomic<bool>>(false);
  register_entry(newer, 0, "default");
  l.reader->handle_event(AdapterEvent::ModeStateUpdated{{"plan", {}, std::nullopt}, "c-4"});
  EXPECT_TRUE(l.services.pending_mode_changes->get().empty());
  EXPECT_EQ(live_mode(l.item), "default");
  EXPECT_FALSE(stored(l.item).permission_mode.has_value());
  EXPECT_TRUE(settings_changes().empty());
}

TEST_F(StateTest, TheModelFollowsTheAgentEvenFromASupersededReader) {
  auto l = live();
  l.services.superseded->store(true);
  l.reader->handle_event(AdapterEvent::CurrentModelUpdated{"m-1", "gpt-5"});
  EXPECT_EQ(ctx_->process_manager->get(l.item.id)->model, "gpt-5");
  EXPECT_EQ(stored(l.item).current_model, "gpt-5");
  l.reader->handle_event(AdapterEvent::CurrentModelUpdated{std::nullopt, std::nullopt});
  EXPECT_FALSE(ctx_->process_manager->get(l.item.id)->model.has_value());
  EXPECT_FALSE(stored(l.item).current_model.has_value());
}

TEST_F(StateTest, EnterPlanModeSwitchesOnceAndNeverFromASubAgent) {
  auto l = live();
  with_relay(l);
  core::SessionRow child = testing::tool_use_row("p0", "EnterPlanMode");
  child.metadata = core::JsonMap{{"codex_child_thread_id", core::JsonValue(json("t2"))}};
  l.reader->handle_event(AdapterEvent::Message{std::move(child)});
  EXPECT_EQ(live_mode(l.item), "default");
  l.reader->handle_event(AdapterEvent::Message{testing::tool_use_row("p1", "EnterPlanMode")});
  EXPECT_EQ(live_mode(l.item), "plan");
  EXPECT_EQ(stored(l.item).permission_mode, "plan");
  EXPECT_EQ(relay_frames().size(), 1u);
  l.reader->handle_event(AdapterEvent::Message{testing::tool_use_row("p2", "EnterPlanMode")});
  EXPECT_TRUE(relay_frames().empty());
  // Plan mode entered by the agent is not announced as a settings change.
  EXPECT_TRUE(settings_changes().empty());
}

TEST_F(StateTest, PlansWaitForTheTurnEndAndATurnStartDropsThem) {
  auto l = live();
  l.reader->handle_event(AdapterEvent::PlanProposed{"a", "first"});
  l.reader->handle_event(AdapterEvent::PlanProposed{"b", "second"});
  EXPECT_EQ(l.reader->pending_native_plan(), std::make_pair(std::string("b"), std::string("second")));
  EXPECT_TRUE(l.reader->turn_output());
  l.reader->handle_event(AdapterEvent::TurnStarted{"t"});
  EXPECT_FALSE(l.reader->pending_native_plan());
  l.services.superseded->store(true);
  l.reader->handle_event(AdapterEvent::PlanProposed{"c", "late"});
  EXPECT_FALSE(l.reader->pending_native_plan());
}

TEST(AgentTitles, DefaultNamesGivePlaceAndPinnedNamesStay) {
  EXPECT_TRUE(is_default_session_name("new-session-abc-12"));
  EXPECT_TRUE(is_default_session_name("new-session-xyz-\xd9\xa3"));  // an Arabic-Indic digit
  EXPECT_FALSE(is_default_session_name("new-session-ab-12"));
  EXPECT_FALSE(is_default_session_name("new-session-abc-"));
  EXPECT_FALSE(is_default_session_name("My refactor"));
  core::WorkItemFull item;
  item.name = "new-session-abc-12";
  EXPECT_FALSE(apply_agent_title(item, " \t "));
  EXPECT_TRUE(apply_agent_title(item, "  Fix the parser "));
  EXPECT_EQ(item.name, "Fix the parser");
  EXPECT_EQ(item.name_source, core::NameSource::Agent);
  EXPECT_FALSE(apply_agent_title(item, "Fix the parser"));
  item.name_source = core::NameSource::Derived;
  EXPECT_TRUE(apply_agent_title(item, "Fix the parser"));
  item.name_source = core::NameSource::User;
  EXPECT_FALSE(apply_agent_title(item, "Other"));
}

TEST_F(StateTest, AgentTitlesRenameUnpinnedSessionsAndSyncTitleToolNames) {
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  log::ScopedCapture capture;
  auto l = live();
  auto item = stored(l.item);
  item.name = "new-session-abc-12";
  item.name_source.reset();
  item.last_active_at = core::parse_rfc3339("2030-01-01T00:00:00Z").value();
  ctx_->persist_work_item(item);

  l.reader->handle_event(AdapterEvent::SessionInfoUpdated{"Parser fix", "2020-01-01T00:00:00Z", true});
  auto renamed = stored(l.item);
  EXPECT_EQ(renamed.name, "Parser fix");
  EXPECT_EQ(renamed.name_source, core::NameSource::Agent);
  EXPECT_EQ(renamed.last_active_at, item.last_active_at);   // the agent cannot move it back
  EXPECT_EQ(adapter_->titles, std::vector<std::string>{});  // no live process to rename

  l.reader->handle_event(AdapterEvent::SessionInfoUpdated{"Parser fix", "not a time", false});
  EXPECT_TRUE(capture.contains(log::Level::Debug, "deduplicated unchanged agent title Parser fix"));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "ignoring unparseable updatedAt not a time"));

  renamed.name_source = core::NameSource::User;
  ctx_->persist_work_item(renamed);
  l.reader->handle_event(AdapterEvent::SessionInfoUpdated{"Agent idea", "2031-01-01T00:00:00Z", false});
  EXPECT_EQ(stored(l.item).name, "Parser fix");
  EXPECT_EQ(stored(l.item).last_active_at, core::parse_rfc3339("2031-01-01T00:00:00Z").value());
  EXPECT_TRUE(capture.contains(log::Level::Debug, "is user- or system-pinned; ignoring"));
}

TEST_F(StateTest, ATitleToolNameIsPushedToTheLiveAgent) {
  auto l = live();
  l.services.agent_stdin = spawn_agent("read x");
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    registry.processes.at(l.item.id).state->process = l.services.agent_stdin;
  });
  auto item = stored(l.item);
  item.name = "";
  item.name_source.reset();
  ctx_->persist_work_item(item);
  l.reader->handle_event(AdapterEvent::SessionInfoUpdated{"Named by the tool", std::nullopt, true});
  EXPECT_EQ(adapter_->titles, std::vector<std::string>{"Named by the tool"});
  l.reader->handle_event(AdapterEvent::SessionInfoUpdated{"Renamed by the thread", std::nullopt, false});
  EXPECT_EQ(adapter_->titles.size(), 1u);
}

TEST(AgentSessionRecord, ResumeMismatchesAndReservedKeys) {
  adapters::AgentSessionRecord stored;
  stored.conversation_id = "old";
  adapters::AgentSessionRecord reported;
  reported.conversation_id = "new";
  EXPECT_TRUE(is_resume_mismatch(true, stored, reported));
  EXPECT_FALSE(is_resume_mismatch(false, stored, reported));
  reported.conversation_id = "old";
  EXPECT_FALSE(is_resume_mismatch(true, stored, reported));
  reported.conversation_id = "";
  EXPECT_FALSE(is_resume_mismatch(true, stored, reported));
  reported.conversation_id = "new";
  stored.metadata["fork_pending"] = core::JsonValue(json(true));
  EXPECT_FALSE(is_resume_mismatch(true, stored, reported));

  stored.context_generation = 4;
  stored.metadata = {{"delegation_status", core::JsonValue(json("running"))},
                     {"mine", core::JsonValue(json(1))}};
  reported.context_generation = 9;
  reported.metadata = {{"delegation_status", core::JsonValue(json("hijacked"))},
                       {"tavrin_adapter_family", core::JsonValue(json("acp"))},
                       {"theirs", core::JsonValue(json(2))}};
  replace_agent_session_record(stored, reported);
  EXPECT_EQ(stored.conversation_id, "new");
  EXPECT_EQ(stored.context_generation, 4u);
  EXPECT_EQ(stored.metadata.size(), 2u);
  EXPECT_EQ(*stored.metadata.at("delegation_status"), "running");
  EXPECT_EQ(*stored.metadata.at("theirs"), 2);
}

TEST_F(StateTest, AFailedResumeIsStoredTwiceAndToldOnce) {
  auto l = live();
  l.services.resume_requested = true;
  l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
  auto item = stored(l.item);
  item.agent()->harness_state.conversation_id = "thread-old";
  ctx_->persist_work_item(item);
  adapters::AgentSessionRecord reported;
  reported.conversation_id = "thread-new";
  l.reader->handle_event(AdapterEvent::AgentSessionIdentified{reported});
  reported.conversation_id = "thread-newer";
  l.reader->handle_event(AdapterEvent::AgentSessionIdentified{reported});
  EXPECT_EQ(stored(l.item).agent()->harness_state.conversation_id, "thread-newer");
  EXPECT_EQ(ctx_->process_manager->get(l.item.id)->session_record.conversation_id, "thread-newer");
  const auto rows = rows_of(l.item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<core::SystemContent>(rows[0].content).level, core::SystemLevel::Warning);
}

TEST_F(StateTest, RepliesReachTheAgentAndCloseAnswersTheirWaiter) {
  auto l = live();
  const auto log = scratch_ / "stdin.log";
  l.services.agent_stdin = spawn_agent("cat > " + log.string());
  l.reader = std::make_shared<StdoutReader>(l.services, nullptr);
  l.reader->handle_event(AdapterEvent::JsonRpcResponse{core::JsonValue(json(12)), core::JsonValue(json())});
  l.services.agent_stdin->close_stdin();
  (void)l.services.agent_stdin->child().wait();
  EXPECT_EQ(tavrin::testing::read_file(log), "{\"id\":12,\"jsonrpc\":\"2.0\",\"result\":null}\n");

  auto [sender, receiver] = core::oneshot<std::monostate>();
  l.services.close_waiters->with([&](auto& waiters) { waiters.emplace("close-1", std::move(sender)); });
  l.reader->handle_event(AdapterEvent::SessionCloseResponse{"close-1", "already gone"});
  EXPECT_TRUE(receiver.try_recv().has_value());
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  log::ScopedCapture capture;
  l.reader->handle_event(AdapterEvent::SessionCloseResponse{"close-1", std::nullopt});
  EXPECT_TRUE(capture.contains(log::Level::Debug, "arrived without a pending waiter"));
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
