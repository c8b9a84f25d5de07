// The command line's event sinks: the logging sink's dispatch lines, and the
// composite sink's order (relay push before the log line, a failed push ends
// the event) behind the engine's dispatcher.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/dispatcher.hpp"
#include "engine/dispatchers/composite_sink.hpp"
#include "engine/dispatchers/logging_sink.hpp"

namespace tavrin::engine::dispatchers {
namespace {

const core::Uuid kItem = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
const core::Uuid kRun = core::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();

// Stands in for the relay push sink: the relay filter, then a log line of
// its own for each push, so the order of push and dispatch line shows.
class RecordingRelaySink final : public EventSink {
 public:
  std::optional<EmitError> failure;
  std::vector<std::string> pushed;

  Result<void, EmitError> emit(EngineEvent event) override {
    return emit_with_generation(std::move(event), {});
  }
  Result<void, EmitError> emit_with_generation(EngineEvent event, std::optional<std::uint64_t>) override {
    if (!accepts(event)) return {};
    if (failure) return unexpected(*failure);
    pushed.emplace_back(event.window_name());
    log::info("test::relay", "pushed {}", event.window_name());
    return {};
  }
};

class InfoLog {
 public:
  InfoLog() { (void)log::init({"info", false, std::nullopt}); }
  ~InfoLog() { (void)log::init({"warn", false, std::nullopt}); }
};

core::WorkItemFull item() {
  core::WorkItemFull work_item;
  work_item.id = kItem;
  work_item.kind = core::InteractiveKind{};
  return work_item;
}

SessionEvent session(SessionEventKind kind) {
  return SessionEvent{kind, kItem, core::JsonValue(nlohmann::json::object())};
}

TEST(Dispatchers, EachEventIsPushedWhenTheRelayFilterPassesItAndAlwaysLoggedAfterwards) {
  const std::string id = kItem.to_string();
  struct Case {
    EngineEvent event;
    bool pushed;
    std::string line;
  };
  const Case cases[] = {
      {session(SessionEventKind::MessageStreaming), false,
       "dispatching event event=message_streaming work_item_id=" + id},
      {session(SessionEventKind::Message), true, "dispatching event event=message work_item_id=" + id},
      {session(SessionEventKind::MessageStreamingCloud), true,
       "dispatching event event=message_streaming_cloud work_item_id=" + id},
      {WorkItemCreated{item()}, false, "dispatching event event=work_item_created work_item_id=" + id},
      {WorkItemUpdated{item()}, true, "dispatching event event=work_item_updated work_item_id=" + id},
      {WorkItemArchived{kItem}, true, "dispatching event event=work_item_archived work_item_id=" + id},
      {AssistantChannelMessage{"a-1", core::JsonValue(nlohmann::json::object())}, true,
       "dispatching event event=assistant_channel_message"},
      {AssistantWakeStarted{"a-1", "schedule", kItem}, false,
       "dispatching event event=assistant_wake_started work_item_id=" + id},
      {AssistantWakeCompleted{"a-1", kItem}, false,
       "dispatching event event=assistant_wake_completed work_item_id=" + id},
      {AssistantCreated{core::JsonValue(nlohmann::json::object())}, false,
       "dispatching event event=assistant_created"},
      {AgentFileActivity{kItem, "/w/a.rs", FileActivityAction::Editing, "t-1", "2026-01-02T03:04:05Z"}, false,
       "dispatching event event=agent_file_activity work_item_id=" + id},
      {SpecRootConfigChanged{"/w/specs"}, false, "dispatching event event=spec_root_config_changed"},
      {WorkflowReviewSubmitted{kRun, "s-1", "approve", std::nullopt}, true,
       "dispatching event event=workflow_review_submitted"},
      {OrchestrationRunUpdated{kRun, kItem, 7, OrchestrationRunStatus::Completed}, false,
       "dispatching orchestration event event=orchestration_run_updated run_id=" + kRun.to_string() +
           " coordinator_work_item_id=Some(" + id + ") revision=7 status=completed"},
      {OrchestrationRunUpdated{kRun, std::nullopt, 0, OrchestrationRunStatus::Open}, false,
       "dispatching orchestration event event=orchestration_run_updated run_id=" + kRun.to_string() +
           " coordinator_work_item_id=None revision=0 status=open"},
  };
  InfoLog info;
  for (const auto& c : cases) {
    auto relay = std::make_shared<RecordingRelaySink>();
    auto composite = std::make_shared<CompositeSink>(
        std::vector<std::shared_ptr<EventSink>>{relay, std::make_shared<LoggingSink>()});
    Dispatcher dispatcher(composite, std::nullopt);
    EXPECT_EQ(composite->accepts(c.event), c.pushed) << c.line;

    log::ScopedCapture capture;
    ASSERT_TRUE(dispatcher.dispatch(c.event)) << c.line;
    std::vector<std::string> messages;
    for (const auto& line : capture.lines()) messages.push_back(line.message);
    std::vector<std::string> expected;
    if (c.pushed) expected.push_back("pushed " + std::string(c.event.window_name()));
    expected.push_back(c.line);
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(capture.lines().back().target, "tavrin_engine::dispatchers");
    EXPECT_EQ(capture.lines().back().level, log::Level::Info);
  }
}

TEST(Dispatchers, AFailedPushEndsTheEventWithoutItsLogLine) {
  InfoLog info;
  auto relay = std::make_shared<RecordingRelaySink>();
  relay->failure = EmitError{"relay send failed"};
  CompositeSink composite({relay, std::make_shared<LoggingSink>()});
  log::ScopedCapture capture;
  auto pushed = composite.emit(session(SessionEventKind::Message));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message, "relay send failed");
  EXPECT_TRUE(capture.lines().empty());
  // An event the filter drops never reaches the failing push: it is logged.
  EXPECT_TRUE(composite.emit(session(SessionEventKind::MessageStreaming)));
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(Dispatchers, TheGenerationReachesEverySinkAndAnEmptyListSucceeds) {
  struct GenerationSink final : EventSink {
    std::vector<std::optional<std::uint64_t>> seen;
    Result<void, EmitError> emit(EngineEvent) override { return {}; }
    Result<void, EmitError> emit_with_generation(EngineEvent, std::optional<std::uint64_t> g) override {
      seen.push_back(g);
      return {};
    }
  };
  auto first = std::make_shared<GenerationSink>();
  auto second = std::make_shared<GenerationSink>();
  CompositeSink composite({first, second});
  ASSERT_TRUE(composite.emit_with_generation(session(SessionEventKind::Message), 4));
  ASSERT_TRUE(composite.emit(session(SessionEventKind::Message)));
  const std::vector<std::optional<std::uint64_t>> expected{4, std::nullopt};
  EXPECT_EQ(first->seen, expected);
  EXPECT_EQ(second->seen, expected);

  CompositeSink empty({});
  EXPECT_TRUE(empty.emit(session(SessionEventKind::Message)));
  EXPECT_FALSE(empty.accepts(session(SessionEventKind::Message)));
}

TEST(Dispatchers, TheLoggingSinkIsQuietAboveInfoAndNeverAcceptsForTheRelay) {
  (void)log::init({"warn", false, std::nullopt});
  LoggingSink sink;
  log::ScopedCapture capture;
  EXPECT_TRUE(sink.emit(session(SessionEventKind::Message)));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(sink.accepts(session(SessionEventKind::Message)));
}

}  // namespace
}  // namespace tavrin::engine::dispatchers
