#include "engine/sessions/reader/stdout_reader.hpp"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/host/telemetry_service.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using namespace std::chrono_literals;
using adapters::AdapterEvent;
using testing::ReaderTest;
using testing::text_row;

// Maps "say <text>" to an assistant row, "pair" to two rows and a turn end,
// anything else to nothing.
Result<std::vector<AdapterEvent>, adapters::AdapterError> say_parser(std::string_view line) {
  std::vector<AdapterEvent> events;
  if (line.starts_with("say "))
    events.push_back(AdapterEvent::Message{text_row(std::string(line.substr(4)))});
  if (line == "pair") {
    events.push_back(AdapterEvent::Message{text_row("first")});
    events.push_back(AdapterEvent::Message{text_row("second")});
    events.push_back(AdapterEvent::TurnComplete{});
  }
  if (line == "bad") return unexpected(adapters::AdapterError::protocol("not a line we know"));
  return events;
}

class RecordingTelemetry : public engine::host::TelemetryService {
 public:
  void capture_event(std::string_view name, const nlohmann::json& properties) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), properties);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;

 private:
  std::mutex mutex_;
};

std::string text_of(const core::SessionRow& row) {
  if (const auto* text = std::get_if<core::TextContent>(&row.content)) return text->text;
  if (const auto* system = std::get_if<core::SystemContent>(&row.content)) return system->text;
  return {};
}

TEST_F(ReaderTest, LinesBecomeRowsInOrderAndTheSessionSettlesWhenTheAgentEnds) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  adapter_->parser = say_parser;
  auto w = session(core::WorkItemStatus::Ready);
  auto s = services_for(w);
  s.agent_stdin = spawn_agent("printf 'say hello\\n\\n   \\npair\\nbad\\nsay bye'; exit 0");
  register_entry(s, s.agent_stdin->pid());
  auto reader = start_reader(s);
  reader->wait_finished();

  const auto rows = rows_of(w);
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(text_of(row));
  ASSERT_EQ(texts, (std::vector<std::string>{"hello", "first", "second", "Turn completed", "bye"}));
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(*rows[i - 1].sequence, *rows[i].sequence);
  // Blank lines are not counted; the partial last line still is.
  EXPECT_TRUE(capture.contains(log::Level::Info, "after 4 lines"));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "Failed to parse agent output: Protocol error: not a line we know"));
  // Output moved the ready session to running; the clean exit stopped it.
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Stopped);
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
}

TEST_F(ReaderTest, AbandonedStartTouchesNothingAndKeepsANewerStartsFile) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  for (const bool replaced : {false, true}) {
    log::ScopedCapture capture;
    auto w = session(core::WorkItemStatus::Running);
    auto s = services_for(w);
    s.agent_stdin = spawn_agent("exit 0");
    s.mcp_spawn_config = scratch_ / ("mcp-" + w.id.to_string() + ".json");
    std::ofstream(*s.mcp_spawn_config) << "{}";
    register_entry(s);
    if (replaced) {
      auto newer = s;
      newer.generation = s.generation + 1;
      newer.superseded = std::make_shared<std::atomic<bool>>(false);
      register_entry(newer);
    }
    auto reader = start_reader(s, false);
    reader->wait_finished();
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Stdout reader aborted before unblock"));
    EXPECT_TRUE(rows_of(w).empty());
    EXPECT_EQ(stored(w).status, core::WorkItemStatus::Running);
    EXPECT_EQ(std::filesystem::exists(*s.mcp_spawn_config), replaced) << "replaced=" << replaced;
    EXPECT_EQ(ctx_->process_manager->contains(w.id), replaced);
  }
}

struct ExitCase {
  std::string name;
  std::string script;
  bool mark = false;
  core::WorkItemStatus stored = core::WorkItemStatus::Running;
  bool pending_plan = false;
  core::WorkItemStatus expected = core::WorkItemStatus::Stopped;
  bool intentional = false;
};

TEST_F(ReaderTest, ProcessExitSettlesTheStatusByTheExitTable) {
  const std::vector<ExitCase> cases = {
      {"clean exit while ready", "exit 0", false, core::WorkItemStatus::Ready, false,
       core::WorkItemStatus::Stopped, false},
      {"crash while running", "exit 2", false, core::WorkItemStatus::Running, false,
       core::WorkItemStatus::Failed, false},
      {"stopped on purpose, exit 1", "exit 1", true, core::WorkItemStatus::Running, false,
       core::WorkItemStatus::Interrupted, true},
      {"stopped on purpose with a pending plan", "exit 1", true, core::WorkItemStatus::Running, true,
       core::WorkItemStatus::Stopped, true},
      {"stopped on purpose while paused", "exit 0", true, core::WorkItemStatus::Paused, false,
       core::WorkItemStatus::Stopped, true},
      {"terminated by a signal", "kill -TERM $$", false, core::WorkItemStatus::Waiting, false,
       core::WorkItemStatus::Interrupted, true},
      {"killed by another signal", "kill -USR1 $$", false, core::WorkItemStatus::Running, false,
       core::WorkItemStatus::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto telemetry = std::make_shared<RecordingTelemetry>();
    auto w = session(c.stored);
    const auto before = stored(w).last_active_at;
    auto s = services_for(w);
    s.usage_events = telemetry;
    if (c.pending_plan) {
      ASSERT_TRUE(s.session_writer->append(core::SessionRow::make(
          core::RowType::PromptPending,
          core::PromptPendingContent{"plan-1", core::PromptKind::Plan, core::PromptSource::Adapter,
                                     core::JsonValue(), std::nullopt})));
    }
    s.agent_stdin = spawn_agent(c.script);
    register_entry(s);
    if (c.mark)
      ctx_->process_manager->with_registry(
          [&](ProcessRegistry& registry) { registry.record_expected_exit(w.id, s.generation, 1); });
    start_reader(s)->wait_finished();

    const core::WorkItemFull after = stored(w);
    EXPECT_EQ(after.status, c.expected);
    if (c.expected == core::WorkItemStatus::Stopped) {
      EXPECT_EQ(after.last_active_at, before);
    } else {
      EXPECT_NE(after.last_active_at, before);
    }
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].first, "session_ended");
    EXPECT_EQ(telemetry->events[0].second["agent"], "codex");
    EXPECT_EQ(telemetry->events[0].second["status"], std::string(core::status_name(c.expected)));
    EXPECT_EQ(telemetry->events[0].second["intentional"], c.intentional);
  }
}

TEST_F(ReaderTest, ATerminalSessionKeepsItsStatusButTheEntryAndFileGo) {
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  log::ScopedCapture capture;
  auto w = session(core::WorkItemStatus::Completed);
  auto s = services_for(w);
  s.agent_stdin = spawn_agent("exit 3");
  s.mcp_spawn_config = scratch_ / "mcp.json";
  std::ofstream(*s.mcp_spawn_config) << "{}";
  register_entry(s);
  start_reader(s)->wait_finished();
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Completed);
  EXPECT_TRUE(
      capture.contains(log::Level::Debug, "already in terminal state completed; skipping failed write"));
  EXPECT_FALSE(std::filesystem::exists(*s.mcp_spawn_config));
  EXPECT_FALSE(ctx_->process_manager->contains(w.id));
}

TEST_F(ReaderTest, ASupersededReaderLeavesTheNewerProcessAlone) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  adapter_->parser = say_parser;
  auto w = session(core::WorkItemStatus::Running);
  auto s = services_for(w);
  s.agent_stdin = spawn_agent("read go; printf 'say late\\n'; exit 2");
  register_entry(s);
  auto reader = start_reader(s);

  // The session is restarted: a newer generation replaces the entry.
  auto newer = s;
  newer.generation = s.generation + 1;
  newer.superseded = std::make_shared<std::atomic<bool>>(false);
  register_entry(newer);
  EXPECT_TRUE(s.superseded->load());
  EXPECT_FALSE(reader->is_current_reader());

  ASSERT_TRUE(s.agent_stdin->write_line("go"));
  reader->wait_finished();
  // Its rows are still written, but the session's status is the newer process's.
  ASSERT_EQ(rows_of(w).size(), 1u);
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(capture.contains(log::Level::Info, "superseded fast-path"));
  auto entry = ctx_->process_manager->get(w.id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->generation, newer.generation);
}

TEST_F(ReaderTest, RemoveIfGenerationOnlyTakesItsOwnEntry) {
  auto w = session();
  auto s = services_for(w);
  register_entry(s);
  ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { registry.record_expected_exit(w.id, s.generation, 1); });
  const bool other = ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { return registry.remove_if_generation(w.id, s.generation + 7); });
  EXPECT_FALSE(other);
  EXPECT_FALSE(s.superseded->load());
  const bool own = ctx_->process_manager->with_registry(
      [&](ProcessRegistry& registry) { return registry.remove_if_generation(w.id, s.generation); });
  EXPECT_TRUE(own);
  EXPECT_TRUE(s.superseded->load());
  ctx_->process_manager->with_registry([&](ProcessRegistry& registry) {
    EXPECT_FALSE(registry.expected_exit(w.id, s.generation).has_value());
  });
}

TEST_F(ReaderTest, AnAgentThatKeepsRunningAfterItsOutputClosedTimesOut) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto w = session(core::WorkItemStatus::Running);
  auto s = services_for(w);
  s.agent_stdin = spawn_agent("exec 1>&-; sleep 5");
  register_entry(s);
  auto timings = fast_timings();
  timings.child_wait = 200ms;
  start_reader(s, true, timings)->wait_finished();
  EXPECT_TRUE(capture.contains(log::Level::Warn, "child.wait timed out — treating as non-success"));
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Failed);
}

TEST_F(ReaderTest, AFastProducerWaitsForTheLoopAndNoLineIsLost) {
  constexpr int kLines = 1000;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<int> seen;
  adapter_->parser = [&](std::string_view line) -> Result<std::vector<AdapterEvent>, adapters::AdapterError> {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
    seen.push_back(std::stoi(std::string(line.substr(0, line.find(' ')))));
    return std::vector<AdapterEvent>{};
  };
  auto w = session();
  auto s = services_for(w);
  const auto progress = scratch_ / "progress";
  // Lines of about a kilobyte, so the pipe holds only a few dozen of them.
  s.agent_stdin =
      spawn_agent("pad=$(printf '%01000d' 0); i=0; while [ $i -lt " + std::to_string(kLines) +
                  " ]; do i=$((i+1)); echo \"$i $pad\"; echo $i > " + progress.string() + "; done");
  register_entry(s);
  auto reader = start_reader(s);

  // While the loop is stuck on the first line, the producer gets no further
  // than the channel, the pipe and the line reader's buffer can take.
  const auto progress_now = [&] {
    int now = 0;
    std::ifstream(progress) >> now;  // may catch the file being rewritten (0)
    return now;
  };
  // The channel takes 256 lines beyond the one being handled ...
  ASSERT_TRUE(eventually([&] { return progress_now() > 256; }, 10s));
  // ... and no more than that, the pipe and the line reader's buffer hold.
  std::this_thread::sleep_for(300ms);
  int written = 0;
  for (int i = 0; i < 5; ++i) written = std::max(written, progress_now());
  EXPECT_LT(written, 600);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  reader->wait_finished();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(seen[i], i + 1);
}

TEST_F(ReaderTest, StreamingTimersPublishEachChangedTextOnce) {
  auto w = session(core::WorkItemStatus::Ready);
  auto s = services_for(w);
  s.agent_stdin = spawn_agent("read done");
  register_entry(s);
  adapter_->set_streamed(adapters::StreamingSnapshot{"m-1", std::string(120, 'a')});
  auto reader = start_reader(s);

  ASSERT_TRUE(
      eventually([&] { return session_events(SessionEventKind::MessageStreamingCloud).size() == 1; }));
  std::this_thread::sleep_for(150ms);  // later ticks see the same length
  EXPECT_EQ(session_events(SessionEventKind::MessageStreaming).size(), 1u);
  EXPECT_EQ(session_events(SessionEventKind::MessageStreamingCloud).size(), 1u);
  // A change that keeps the length is not published; a longer text is, once by each timer.
  adapter_->set_streamed(adapters::StreamingSnapshot{"m-1", std::string(120, 'b')});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(session_events(SessionEventKind::MessageStreaming).size(), 1u);
  adapter_->set_streamed(adapters::StreamingSnapshot{"m-1", std::string(180, 'b')});
  ASSERT_TRUE(
      eventually([&] { return session_events(SessionEventKind::MessageStreamingCloud).size() == 2; }));
  std::this_thread::sleep_for(150ms);
  const auto snapshots = session_events(SessionEventKind::MessageStreaming);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1]["id"], "m-1");
  EXPECT_EQ(snapshots[1]["streaming"], true);
  EXPECT_EQ(snapshots[1]["content"]["text"], std::string(180, 'b'));
  // New streamed text counts as output: the ready session runs.
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(rows_of(w).empty());

  // At the end of output the text still buffered is written once, as a final row.
  ASSERT_TRUE(s.agent_stdin->write_line("x"));
  reader->wait_finished();
  const auto rows = rows_of(w);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text_of(rows[0]), std::string(180, 'b'));
  EXPECT_NE(rows[0].id, "m-1");
  EXPECT_FALSE(rows[0].streaming.has_value());
}

TEST_F(ReaderTest, LogLinesAreBoundedAndStreamingFragmentsGoQuietAfterTen) {
  ASSERT_TRUE(log::init({.filter = "debug", .to_stderr = false}));
  log::ScopedCapture capture;
  auto w = session();
  auto s = services_for(w);
  // 299 ASCII bytes and a three-byte character straddling byte 300.
  const std::string long_line = std::string(299, 'x') + "\xe2\x82\xac" + std::string(98, 'y');
  std::string script = "printf '%s\\n' '" + long_line + "'";
  for (int i = 2; i <= 12; ++i) script += "; echo 'line " + std::to_string(i) + " content_block_delta'";
  s.agent_stdin = spawn_agent(script);
  register_entry(s);
  start_reader(s)->wait_finished();
  bool saw_long = false;
  for (const auto& line : capture.lines()) {
    if (line.message.find("] line 1: ") != std::string::npos) {
      saw_long = true;
      EXPECT_TRUE(line.message.ends_with(std::string(299, 'x')));
    }
  }
  EXPECT_TRUE(saw_long);
  EXPECT_TRUE(capture.contains(log::Level::Info, "line 10: line 10 content_block_delta"));
  EXPECT_FALSE(capture.contains(log::Level::Debug, "line 11: line 11"));
}

TEST_F(ReaderTest, AnUnwritableLogPublishesNothingButLaterEventsStillApply) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto w = session(core::WorkItemStatus::Running);
  auto s = services_for(w);
  testing::make_writes_fail(*w.session_path());
  register_entry(s);
  StdoutReader reader(s, nullptr);
  reader.handle_event(AdapterEvent::Message{text_row("one")});
  reader.handle_event(AdapterEvent::Message{testing::tool_use_row("t1", "Write", {{"file_path", "/a"}})});
  reader.handle_event(AdapterEvent::TurnStarted{"turn-9"});
  std::size_t warnings = 0;
  for (const auto& line : capture.lines())
    warnings += line.message.starts_with("Failed to write message to session file: ") ? 1 : 0;
  EXPECT_EQ(warnings, 2u);
  EXPECT_TRUE(session_events(SessionEventKind::Message).empty());
  EXPECT_TRUE(file_activity().empty());
  auto entry = ctx_->process_manager->get(w.id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->slots->current_turn_id.get(), "turn-9");
}

TEST_F(ReaderTest, ASupersededFlagAnswersWithoutTheTableLock) {
  auto w = session();
  auto s = services_for(w);
  register_entry(s);
  StdoutReader reader(s, nullptr);
  EXPECT_TRUE(reader.is_current_reader());
  s.superseded->store(true);
  std::promise<void> locked;
  std::promise<void> unlock;
  std::thread holder([&] {
    ctx_->process_manager->with_registry([&](ProcessRegistry&) {
      locked.set_value();
      unlock.get_future().wait();
    });
  });
  locked.get_future().wait();
  EXPECT_FALSE(reader.is_current_reader());
  unlock.set_value();
  holder.join();
}

TEST_F(ReaderTest, UsageIsPublishedAsReportedOnlyByTheCurrentReader) {
  auto w = session();
  auto s = services_for(w);
  register_entry(s);
  StdoutReader reader(s, nullptr);
  AdapterEvent::UsageUpdated empty;
  reader.handle_event(empty);
  AdapterEvent::UsageUpdated full;
  full.usage.input_tokens = 10;
  full.usage.token_shape = adapters::TokenShape::Inclusive;
  full.cost = adapters::SessionCost{"USD", std::nan("")};
  full.total_cost_usd = 0.25;
  reader.handle_event(full);
  s.superseded->store(true);
  reader.handle_event(full);

  const auto events = session_events(SessionEventKind::ContextUsageUpdated);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "context_usage_updated");
  EXPECT_EQ(events[0]["normalized_usage"], nlohmann::json::object());
  EXPECT_FALSE(events[0].contains("session_cost"));
  EXPECT_TRUE(events[0]["timestamp"].is_string());
  EXPECT_EQ(events[1]["normalized_usage"],
            (nlohmann::json{{"input_tokens", 10}, {"token_shape", "inclusive"}}));
  EXPECT_TRUE(events[1]["session_cost"]["amount"].is_null());
  EXPECT_EQ(events[1]["session_cost"]["currency"], "USD");
  EXPECT_EQ(events[1]["total_cost_usd"], 0.25);
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
