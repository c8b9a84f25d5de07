#include "engine/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/registry.hpp"
#include "core/log.hpp"

namespace tavrin::engine {
namespace {

using nlohmann::json;

// Keeps what it receives; fails while `failing` is set.
class RecordingSink : public EventSink {
 public:
  struct Emitted {
    EngineEvent event;
    std::optional<std::uint64_t> generation;
    bool with_generation;
  };

  Result<void, EmitError> emit(EngineEvent event) override {
    return record(std::move(event), std::nullopt, false);
  }
  Result<void, EmitError> emit_with_generation(EngineEvent event,
                                               std::optional<std::uint64_t> generation) override {
    return record(std::move(event), generation, true);
  }

  std::vector<Emitted> take() {
    std::lock_guard lock(mutex);
    return std::exchange(emitted, {});
  }

  std::atomic<bool> failing{false};
  std::mutex mutex;
  std::vector<Emitted> emitted;

 private:
  Result<void, EmitError> record(EngineEvent event, std::optional<std::uint64_t> generation, bool with) {
    if (failing) return unexpected(EmitError{"window gone"});
    std::lock_guard lock(mutex);
    emitted.push_back({std::move(event), generation, with});
    return {};
  }
};

const core::Uuid kAssistant = *core::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");

core::WorkItemFull interactive(std::string agent_id, std::uint64_t generation = 0) {
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.name = "session";
  item.kind = core::InteractiveKind{core::AgentBinding{std::move(agent_id), std::nullopt, {}}};
  item.agent()->harness_state.context_generation = generation;
  return item;
}

core::WorkItemFull assistant_session(core::WorkItemStatus status,
                                     std::string assistant_id = kAssistant.to_string()) {
  core::WorkItemFull item;
  item.id = core::Uuid::new_v4();
  item.status = status;
  item.kind = core::AssistantKind{core::AgentBinding{"claude-code", std::nullopt, {}},
                                  std::move(assistant_id), "Ada", "chat"};
  return item;
}

EngineEvent row_event(const core::Uuid& id, json row, SessionEventKind kind = SessionEventKind::Message) {
  return SessionEvent{kind, id, std::move(row)};
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    auto [sender, receiver] = core::broadcast<StateNotice>(256);
    notices_ = std::move(receiver);
    dispatcher_ = std::make_unique<Dispatcher>(sink_, DispatcherState{cache_, sender}, options_);
  }

  void cache(const core::WorkItemFull& item) {
    std::unique_lock lock(cache_->mutex);
    cache_->put(item);
  }

  const json& sent_row(const RecordingSink::Emitted& emitted) {
    return emitted.event.session()->message.get();
  }

  std::vector<AssistantActivityNotice> notices() {
    std::vector<AssistantActivityNotice> out;
    while (auto notice = notices_.try_recv()) out.push_back(std::get<AssistantActivityNotice>(*notice));
    return out;
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  engine::work_items::SharedWorkItemCache cache_ = std::make_shared<engine::work_items::WorkItemCache>();
  Dispatcher::Options options_;
  core::BroadcastReceiver<StateNotice> notices_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatcherTest, StampsToolRowsWithTheAdapterFamilyOfTheirSession) {
  core::WorkItemFull pinned = interactive("claude-code");
  pinned.agent()->harness_state.metadata["tavrin_adapter_family"] = json("codex");
  core::WorkItemFull claude = interactive("claude-code");
  core::WorkItemFull unknown = interactive("some-acp-agent");
  core::WorkItemFull automated;
  automated.id = core::Uuid::new_v4();
  automated.kind = core::AutomatedKind{};
  for (const auto& item : {pinned, claude, unknown, automated}) cache(item);

  struct Case {
    core::Uuid id;
    json row;
    json expected_metadata;  // null: no "metadata" member at all
  };
  const Case cases[] = {
      {pinned.id, {{"type", "tool_use"}}, {{"adapter_family", "codex"}}},
      {claude.id, {{"type", "tool_use"}, {"metadata", {{"x", 1}}}}, {{"adapter_family", "claude"}, {"x", 1}}},
      {claude.id,
       {{"type", "tool_use"}, {"metadata", {{"adapter_family", "acp"}}}},
       {{"adapter_family", "acp"}}},
      {claude.id, {{"type", "tool_use"}, {"metadata", "text"}}, "text"},
      {claude.id, {{"type", "assistant"}}, nullptr},
      {unknown.id, {{"type", "tool_use"}}, nullptr},
      {automated.id, {{"type", "tool_use"}}, nullptr},
      {core::Uuid::new_v4(), {{"type", "tool_use"}}, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(dispatcher_->dispatch(row_event(c.id, c.row, SessionEventKind::MessageUpdated)));
    auto emitted = sink_->take();
    ASSERT_EQ(emitted.size(), 1u);
    const json& row = sent_row(emitted[0]);
    if (c.expected_metadata.is_null()) {
      EXPECT_FALSE(row.contains("metadata")) << row.dump();
    } else {
      EXPECT_EQ(row["metadata"], c.expected_metadata) << c.row.dump();
    }
  }
}

TEST_F(DispatcherTest, RegistryLookupDecidesForHarnessesWithoutPinnedFamily) {
  Dispatcher::Options options;
  // A registry where "claude-fork" is driven by the Claude adapter made for "claude-code".
  options.harnesses = [](std::string_view id) -> std::optional<adapters::AdapterFamily> {
    adapters::HarnessDescriptor descriptor;
    descriptor.id = std::string(id);
    if (id == "gemini") return descriptor.adapter_family();
    descriptor.factory = adapters::find_factory("claude-code");
    if (id == "claude-code" || id == "claude-fork") return descriptor.adapter_family();
    return std::nullopt;
  };
  Dispatcher dispatcher(sink_, DispatcherState{cache_, {}}, options);
  core::WorkItemFull gemini = interactive("gemini");
  core::WorkItemFull fork = interactive("claude-fork");
  cache(gemini);
  cache(fork);
  ASSERT_TRUE(dispatcher.dispatch(row_event(gemini.id, {{"type", "tool_use"}})));
  ASSERT_TRUE(dispatcher.dispatch(row_event(fork.id, {{"type", "tool_use"}})));
  auto emitted = sink_->take();
  EXPECT_EQ(sent_row(emitted[0])["metadata"]["adapter_family"], "acp");
  // A built-in harness other than the two with their own families has none.
  EXPECT_FALSE(sent_row(emitted[1]).contains("metadata"));
}

TEST_F(DispatcherTest, SupersededGenerationsReachNobody) {
  core::WorkItemFull item = interactive("claude-code", 6);
  cache(item);
  auto prompt = []() { return json{{"type", "prompt_pending"}, {"id", "p"}}; };
  auto [mirror, mirrored] = engine::prompts::PromptChannelMirror::open();
  dispatcher_->prompt_mirror.set(mirror);

  ASSERT_TRUE(dispatcher_->dispatch_with_generation(5, row_event(item.id, prompt())));
  EXPECT_TRUE(sink_->take().empty());
  EXPECT_FALSE(mirrored.try_recv()) << "a superseded row reaches no observer";

  ASSERT_TRUE(dispatcher_->dispatch_with_generation(6, row_event(item.id, prompt())));
  const core::Uuid stranger = core::Uuid::new_v4();
  ASSERT_TRUE(dispatcher_->dispatch_with_generation(5, row_event(stranger, prompt())));
  auto emitted = sink_->take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].generation, 6u);
  EXPECT_EQ(emitted[1].generation, 5u);
  EXPECT_TRUE(emitted[0].with_generation);
}

TEST_F(DispatcherTest, GenerationTravelsOnlyWithRowKindsAndAsTheEntryGivesIt) {
  core::WorkItemFull item = interactive("claude-code", 6);
  cache(item);
  struct Case {
    std::function<Result<void, EmitError>(EngineEvent)> entry;
    SessionEventKind kind;
    std::optional<std::uint64_t> expected;
  };
  Dispatcher& d = *dispatcher_;
  const Case cases[] = {
      {[&](EngineEvent e) { return d.dispatch(std::move(e)); }, SessionEventKind::Message, 6},
      {[&](EngineEvent e) { return d.dispatch_unmirrored(std::move(e)); }, SessionEventKind::MessageUpdated,
       6},
      {[&](EngineEvent e) { return d.dispatch(std::move(e)); }, SessionEventKind::MessageStreamingCloud, 6},
      {[&](EngineEvent e) { return d.dispatch(std::move(e)); }, SessionEventKind::MessageStreaming,
       std::nullopt},
      {[&](EngineEvent e) { return d.dispatch_unmirrored(std::move(e)); }, SessionEventKind::ToolProgress,
       std::nullopt},
      {[&](EngineEvent e) { return d.dispatch_with_generation(9, std::move(e)); },
       SessionEventKind::MessageStreaming, 9},
      {[&](EngineEvent e) { return d.dispatch_with_generation(std::nullopt, std::move(e)); },
       SessionEventKind::Message, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.entry(row_event(item.id, {{"type", "assistant"}}, c.kind)));
    auto emitted = sink_->take();
    ASSERT_EQ(emitted.size(), 1u) << session_kind_name(c.kind);
    EXPECT_EQ(emitted[0].generation, c.expected) << session_kind_name(c.kind);
  }
}

TEST_F(DispatcherTest, WithoutTheCacheGroupNothingIsStampedOrLookedUp) {
  Dispatcher bare(sink_, std::nullopt);
  core::WorkItemFull item = interactive("claude-code", 3);
  cache(item);
  ASSERT_TRUE(bare.dispatch(row_event(item.id, {{"type", "tool_use"}})));
  ASSERT_TRUE(bare.dispatch(WorkItemUpdated{assistant_session(core::WorkItemStatus::Running)}));
  auto emitted = sink_->take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_FALSE(sent_row(emitted[0]).contains("metadata"));
  EXPECT_EQ(emitted[0].generation, std::nullopt);
}

TEST_F(DispatcherTest, PromptRowsReachTheMirrorOnlyThroughTheMirroredEntries) {
  core::WorkItemFull item = interactive("claude-code");
  cache(item);
  auto [mirror, mirrored] = engine::prompts::PromptChannelMirror::open();
  ASSERT_TRUE(dispatcher_->prompt_mirror.set(mirror));
  EXPECT_FALSE(dispatcher_->prompt_mirror.set(std::make_shared<engine::prompts::PromptChannelMirror>(
      core::Sender<engine::prompts::PromptMirrorItem>{})));

  const json resolved = {{"type", "prompt_resolved"}, {"id", "r"}};
  ASSERT_TRUE(dispatcher_->dispatch_unmirrored(row_event(item.id, resolved)));
  EXPECT_FALSE(mirrored.try_recv());
  ASSERT_TRUE(dispatcher_->dispatch(row_event(item.id, resolved, SessionEventKind::MessageUpdated)));
  ASSERT_TRUE(dispatcher_->dispatch(row_event(item.id, {{"type", "assistant"}})));
  auto got = mirrored.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->row.get(), resolved);
  EXPECT_EQ(got->work_item_id, item.id);
  EXPECT_FALSE(mirrored.try_recv());

  mirrored.close();
  EXPECT_TRUE(dispatcher_->dispatch(row_event(item.id, resolved)))
      << "a stopped mirror never fails a dispatch";
  EXPECT_EQ(sink_->take().size(), 4u);
}

TEST_F(DispatcherTest, AssistantActivityRollsUpOverTheAssistantsSessions) {
  struct Case {
    std::vector<core::WorkItemFull> sessions;
    AssistantActivity expected;
  };
  auto with_error = [](core::WorkItemFull item) {
    item.error = "quota";
    return item;
  };
  auto archived = [](core::WorkItemFull item) {
    item.archived = true;
    return item;
  };
  const Case cases[] = {
      {{assistant_session(core::WorkItemStatus::Running), assistant_session(core::WorkItemStatus::Waiting)},
       AssistantActivity::Waiting},
      {{assistant_session(core::WorkItemStatus::Waiting), assistant_session(core::WorkItemStatus::Running)},
       AssistantActivity::Waiting},
      {{with_error(assistant_session(core::WorkItemStatus::Ready)),
        assistant_session(core::WorkItemStatus::Waiting)},
       AssistantActivity::Error},
      {{with_error(assistant_session(core::WorkItemStatus::Stopped)),
        assistant_session(core::WorkItemStatus::Ready)},
       AssistantActivity::Active},
      {{archived(assistant_session(core::WorkItemStatus::Running))}, AssistantActivity::Idle},
      {{assistant_session(core::WorkItemStatus::Ready), assistant_session(core::WorkItemStatus::Running,
                                                                          "AAAAAAAA00004000800000000000000"
                                                                          "1")},
       AssistantActivity::Running},
  };
  for (const Case& c : cases) {
    {
      std::unique_lock lock(cache_->mutex);
      cache_->clear();
    }
    for (const auto& session : c.sessions) cache(session);
    // Flip to a known different activity first, so each case publishes.
    Dispatcher fresh(sink_, DispatcherState{cache_, {}});
    ASSERT_TRUE(fresh.dispatch(WorkItemUpdated{c.sessions.front()}));
    auto emitted = sink_->take();
    ASSERT_EQ(emitted.size(), 2u);
    const auto& activity = std::get<AssistantActivityUpdated>(*emitted[1].event.assistant());
    EXPECT_EQ(activity.activity, c.expected) << activity_name(activity.activity);
    EXPECT_EQ(activity.assistant_id, std::get<core::AssistantKind>(c.sessions.front().kind).assistant_id);
    EXPECT_FALSE(emitted[1].with_generation);
  }
}

TEST_F(DispatcherTest, RepeatedActivityPublishesOnceAndAFailedSinkPublishesNothing) {
  core::WorkItemFull running = assistant_session(core::WorkItemStatus::Running);
  cache(running);
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{running}));
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{running}));
  EXPECT_EQ(notices(),
            (std::vector<AssistantActivityNotice>{{kAssistant.to_string(), AssistantActivity::Running}}));
  EXPECT_EQ(sink_->take().size(), 3u);

  core::WorkItemFull waiting = running;
  waiting.status = core::WorkItemStatus::Waiting;
  cache(waiting);
  sink_->failing = true;
  auto failed = dispatcher_->dispatch(WorkItemUpdated{waiting});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "window gone");
  EXPECT_TRUE(notices().empty());
  sink_->failing = false;
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{waiting}));
  EXPECT_TRUE(notices().empty()) << "the activity was stored although it was never published";
  EXPECT_EQ(sink_->take().size(), 1u);
}

TEST_F(DispatcherTest, ComputerUseGrantsEndWithTheSession) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  core::Runtime runtime(core::Runtime::Options{.io_threads = 1, .blocking_threads = 2});
  std::mutex mutex;
  std::condition_variable cancelled_cv;
  std::vector<core::Uuid> cancelled;
  auto gate = std::make_shared<computer_use::ComputerUseGate>([&](const core::Uuid& id) {
    std::lock_guard lock(mutex);
    cancelled.push_back(id);
    cancelled_cv.notify_all();
  });
  Dispatcher::Options options;
  options.runtime = &runtime;
  Dispatcher dispatcher(sink_, DispatcherState{cache_, {}}, options);
  ASSERT_TRUE(dispatcher.computer_use_gate.set(gate));

  core::WorkItemFull ready_interactive = interactive("claude-code");
  ready_interactive.status = core::WorkItemStatus::Ready;
  core::WorkItemFull ready_assistant = assistant_session(core::WorkItemStatus::Ready);
  core::WorkItemFull failed = interactive("codex");
  failed.status = core::WorkItemStatus::Failed;
  const core::Uuid archived = core::Uuid::new_v4();
  const core::Uuid woken = core::Uuid::new_v4();
  struct Case {
    EngineEvent event;
    core::Uuid session;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {WorkItemUpdated{ready_interactive}, ready_interactive.id, std::nullopt},
      {WorkItemUpdated{ready_assistant}, ready_assistant.id, "turn_ended"},
      {WorkItemUpdated{failed}, failed.id, "session_ended"},
      {WorkItemArchived{archived}, archived, "archived"},
      {AssistantWakeCompleted{"a", woken}, woken, "turn_ended"},
  };
  for (const Case& c : cases) {
    gate->grant(c.session, "Firefox");
    log::ScopedCapture capture;
    ASSERT_TRUE(dispatcher.dispatch(c.event));
    EXPECT_EQ(gate->grants(c.session).empty(), c.reason.has_value()) << c.event.window_name();
    if (c.reason) {
      EXPECT_TRUE(capture.contains(log::Level::Info, "computer use: grants of session " +
                                                         c.session.to_string() + " ended (" +
                                                         std::string(*c.reason) + ")"));
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cancelled_cv.wait_for(lock, std::chrono::seconds(5),
                                        [&] { return !cancelled.empty() && cancelled.back() == c.session; }));
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(cancelled.size(), 4u);
}

TEST_F(DispatcherTest, ChannelWakeBookkeepingFollowsTheSessionStatus) {
  auto wakes = std::make_shared<assistants::OutstandingWakes>();
  ASSERT_TRUE(dispatcher_->outstanding_wakes.set(wakes));
  core::WorkItemFull item = interactive("claude-code");
  wakes->track(item.id);

  auto update = [&](core::WorkItemStatus status) {
    item.status = status;
    ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{item}));
  };
  update(core::WorkItemStatus::Ready);
  EXPECT_EQ(wakes->started(item.id), false) << "a session that never ran keeps its entry";
  EXPECT_EQ(wakes->wake_version(), 0u);
  update(core::WorkItemStatus::Running);
  EXPECT_EQ(wakes->started(item.id), true);
  update(core::WorkItemStatus::Paused);
  EXPECT_EQ(wakes->started(item.id), true);
  update(core::WorkItemStatus::Ready);
  EXPECT_EQ(wakes->started(item.id), std::nullopt);
  EXPECT_EQ(wakes->wake_version(), 1u);

  update(core::WorkItemStatus::Failed);
  EXPECT_EQ(wakes->wake_version(), 2u) << "a failed session wakes the handler even without an entry";

  ASSERT_TRUE(dispatcher_->dispatch(WorkItemArchived{item.id}));
  EXPECT_EQ(wakes->wake_version(), 2u) << "forgetting an absent entry wakes nobody";
  wakes->track(item.id);
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemArchived{item.id}));
  EXPECT_EQ(wakes->wake_version(), 3u);
  EXPECT_TRUE(wakes->wakeups().wait_for(std::chrono::seconds(0)));
}

TEST_F(DispatcherTest, SettledSessionsAskForAnUrgentPullRequestRefresh) {
  auto registry = std::make_shared<engine::worktrees::WorktreeRegistry>();
  ASSERT_TRUE(dispatcher_->worktree_registry.set(registry));
  registry->track_worktree("/repo/wt");
  core::WorkItemFull item = interactive("claude-code");
  item.working_directory = "/repo/wt";
  for (auto status :
       {core::WorkItemStatus::Running, core::WorkItemStatus::Waiting, core::WorkItemStatus::Paused}) {
    item.status = status;
    ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{item}));
  }
  EXPECT_EQ(registry->forge_refresh("/repo/wt"), engine::worktrees::WorktreeRegistry::ForgeRefresh{});
  item.status = core::WorkItemStatus::Interrupted;
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{item}));
  EXPECT_EQ(registry->forge_refresh("/repo/wt"),
            (engine::worktrees::WorktreeRegistry::ForgeRefresh{true, true}));
}

TEST_F(DispatcherTest, FinishedSubagentsAreRetiredOnceInTheBackground) {
  core::Runtime runtime(core::Runtime::Options{.io_threads = 1, .blocking_threads = 2});
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  std::atomic<int> retired{0};
  auto retirer =
      std::make_shared<engine::delegation::SubagentRetirer>(runtime, [&](const core::WorkItemFull&) {
        std::unique_lock lock(mutex);
        release.wait(lock, [&] { return released; });
        ++retired;
      });
  ASSERT_TRUE(dispatcher_->subagent_retirer.set(retirer));

  core::WorkItemFull child = interactive("claude-code");
  child.subagent_of = core::Uuid::new_v4();
  child.status = core::WorkItemStatus::Ready;
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{child}));
  EXPECT_FALSE(retirer->retiring(child.id)) << "not finished: no delegation status";

  child.agent()->harness_state.metadata["delegation_status"] = json("completed");
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{child}));
  ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{child}));
  EXPECT_TRUE(retirer->retiring(child.id));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  release.notify_all();
  for (int i = 0; i < 500 && retirer->retiring(child.id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(retirer->retiring(child.id));
  EXPECT_EQ(retired.load(), 1);
}

TEST_F(DispatcherTest, ConcurrentDispatchesKeepTheLastComputedActivity) {
  core::WorkItemFull session = assistant_session(core::WorkItemStatus::Running);
  cache(session);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(dispatcher_->dispatch(WorkItemUpdated{session}));
        ASSERT_TRUE(dispatcher_->dispatch(row_event(session.id, {{"type", "tool_use"}})));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(sink_->take().size(), 8u * 400u + 1u);
}

TEST(AgentFileActivity, PublishesTheIdeEventForTheWorkItem) {
  std::vector<lsp::IdeEvent> sent;
  lsp::IdeEventPublisher publisher([&](lsp::IdeEvent event) { sent.push_back(std::move(event)); });
  const core::Uuid id = *core::Uuid::parse("11111111-2222-4333-8444-555555555555");
  publish_agent_file_activity(publisher, id, "src/main.rs", FileActivityAction::ClearAll, "tool-1",
                              "2024-05-06T07:08:09+00:00");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "agent_file_activity");
  EXPECT_EQ(sent[0].scope, id.to_string());
  EXPECT_EQ(sent[0].payload.get(), (json{{"work_item_id", id.to_string()},
                                         {"file_path", "src/main.rs"},
                                         {"action", "clear_all"},
                                         {"tool_id", "tool-1"},
                                         {"timestamp", "2024-05-06T07:08:09+00:00"}}));
}

TEST(PlainAssistantUpdateEnvelope, IsUnencryptedWithNoOptionalMember) {
  auto envelope = plain_assistant_update_envelope("assistant-1", 4, R"({"event":"deleted"})");
  const std::string text = envelope.to_json();
  const std::string prefix =
      R"({"type":"event_envelope","session_id":"assistant-1","sequence":4,"event_type":"assistant_update","timestamp":")";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_TRUE(core::parse_rfc3339(envelope.timestamp));
  EXPECT_EQ(text.substr(prefix.size() + envelope.timestamp.size()),
            R"(","encrypted":false,"content":"{\"event\":\"deleted\"}"})");
}

}  // namespace
}  // namespace tavrin::engine
