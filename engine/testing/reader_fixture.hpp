#pragma once

// The output reader's test bench: an engine context over a temporary data
// root, a session with its log, a scripted adapter whose lines map to chosen
// events, real child processes for the agent, and readers of what came out
// (log rows, published events, the stored work item).

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/process.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/stub_adapter.hpp"
#include "tests/support/eventually.hpp"

namespace tavrin::engine::testing {

/// An adapter whose parser is a function of the line; answers are recorded.
class ScriptedAdapter : public StubAdapter {
 public:
  ScriptedAdapter() : StubAdapter("codex", "Scripted") {}
  using Parser =
      std::function<Result<std::vector<adapters::AdapterEvent>, adapters::AdapterError>(std::string_view)>;

  Result<void, adapters::AdapterError> set_conversation_title(adapters::ManagedProcess&,
                                                              const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles.push_back(title);
    return {};
  }
  Result<void, adapters::AdapterError> answer_permission(
      adapters::ManagedProcess&, const std::string& request_id,
      const adapters::PermissionDecision& decision) override {
    std::lock_guard lock(mutex_);
    if (fail_answers) return unexpected(adapters::AdapterError::protocol("the agent is gone"));
    answers.emplace_back(request_id, decision.allow);
    return {};
  }
  Result<void, adapters::AdapterError> answer_question(adapters::ManagedProcess&,
                                                       const std::string& request_id,
                                                       const adapters::QuestionAnswers&) override {
    std::lock_guard lock(mutex_);
    question_answers.push_back(request_id);
    return {};
  }
  Result<std::vector<adapters::AdapterEvent>, adapters::AdapterError> parse_line(
      std::string_view line) override {
    if (parser) return parser(line);
    return std::vector<adapters::AdapterEvent>{};
  }
  std::optional<adapters::StreamingSnapshot> streaming_snapshot() const override {
    std::lock_guard lock(mutex_);
    return streamed;
  }
  void clear_streaming() override {
    std::lock_guard lock(mutex_);
    streamed.reset();
  }
  std::vector<adapters::AdapterEvent> take_streaming_rows() override {
    std::lock_guard lock(mutex_);
    std::vector<adapters::AdapterEvent> events;
    if (streamed) {
      events.push_back(adapters::AdapterEvent::Message{
          core::SessionRow::make(core::RowType::Assistant, core::TextContent{streamed->text, std::nullopt})});
      streamed.reset();
    }
    return events;
  }
  void set_streamed(std::optional<adapters::StreamingSnapshot> snapshot) {
    std::lock_guard lock(mutex_);
    streamed = std::move(snapshot);
  }
  std::vector<std::pair<std::string, bool>> answered() const {
    std::lock_guard lock(mutex_);
    return answers;
  }

  Parser parser;
  bool fail_answers = false;
  std::vector<std::string> titles;
  std::vector<std::string> question_answers;

 private:
  mutable std::mutex mutex_;
  std::optional<adapters::StreamingSnapshot> streamed;
  std::vector<std::pair<std::string, bool>> answers;
};

/// Makes every later write of this process to `path` fail: the descriptors
/// open on it are swapped for read-only ones.
inline void make_writes_fail(const std::filesystem::path& path) {
  const auto target = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || link != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int read_only = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    ::dup2(read_only, fd);
    ::close(read_only);
  }
}

/// The JSON values of a file's lines (lines that are not JSON are skipped).
inline std::vector<nlohmann::json> json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) values.push_back(std::move(value));
  }
  return values;
}

/// An assistant row with `text`.
inline core::SessionRow text_row(std::string text, core::RowType type = core::RowType::Assistant) {
  if (type == core::RowType::Assistant || type == core::RowType::Thinking)
    return core::SessionRow::make(type, core::TextContent{std::move(text), std::nullopt});
  return core::SessionRow::make(type, core::SystemContent{std::move(text), core::SystemLevel::Info});
}

/// A tool call row.
inline core::SessionRow tool_use_row(std::string id, std::string name,
                                     nlohmann::json input = nlohmann::json::object()) {
  core::JsonMap map;
  for (auto it = input.begin(); it != input.end(); ++it) map.emplace(it.key(), core::JsonValue(it.value()));
  return core::SessionRow::make(core::RowType::ToolUse,
                                core::ToolUseContent{std::move(id), std::move(name), std::move(map)});
}

/// A tool result row.
inline core::SessionRow tool_result_row(std::string id, std::optional<std::string> output = std::nullopt) {
  core::ToolResultContent content;
  content.tool_id = std::move(id);
  content.success = true;
  content.output = std::move(output);
  return core::SessionRow::make(core::RowType::ToolResult, std::move(content));
}

class ReaderTest : public ContextTest {
 protected:
  void SetUp() override {
    build();
    adapter_ = std::make_shared<ScriptedAdapter>();
  }

  void TearDown() override {
    // Readers still running hold the child; closing its input ends `cat`-like children.
    for (auto& child : children_) {
      child->close_stdin();
      (void)child->child().kill();
    }
    for (auto& reader : readers_) reader->wait_finished();
  }

  /// A codex session of `status`, stored, with its log path set.
  core::WorkItemFull session(core::WorkItemStatus status = core::WorkItemStatus::Running) {
    core::WorkItemFull w = item("reader-session", scratch_.path().string(), status);
    auto& agent = std::get<core::InteractiveKind>(w.kind).agent;
    agent.agent_id = "codex";
    agent.session_path = (scratch_ / (w.id.to_string() + ".jsonl")).string();
    ctx_->persist_work_item(w);
    return w;
  }

  std::shared_ptr<engine::sessions::SessionWriter> writer_for(const core::WorkItemFull& w) {
    auto writer = engine::sessions::SessionWriter::open(w.id.to_string(), *w.session_path(),
                                                        ctx_->sequence_manager, ctx_->session_log);
    EXPECT_TRUE(writer) << writer.error().display();
    return std::make_shared<engine::sessions::SessionWriter>(std::move(*writer));
  }

  /// The reader's services for `w`, with a fresh generation.
  engine::sessions::reader::ReaderServices services_for(const core::WorkItemFull& w) {
    engine::sessions::reader::ReaderServices s;
    s.work_item_id = w.id;
    s.generation = ctx_->process_manager->with_registry(
        [&](engine::sessions::ProcessRegistry& registry) { return registry.next_generation(w.id); });
    s.adapter = adapter_;
    s.adapter_family = adapters::AdapterFamily::Codex;
    s.processes = ctx_->process_manager;
    s.session_writer = writer_for(w);
    s.dispatcher = ctx_->dispatcher;
    s.work_items = ctx_->work_items;
    s.work_item_cache = ctx_->work_item_cache;
    s.working_dir = w.working_directory;
    s.session_outlines = ctx_->session_outlines;
    return s;
  }

  /// A live agent: `/bin/sh -c script` with piped input and output.
  std::shared_ptr<adapters::ManagedProcess> spawn_agent(const std::string& script) {
    core::SpawnOptions options("/bin/sh", {"-c", script});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    options.stderr_mode = core::Stdio::Null;
    auto child = core::spawn(options);
    EXPECT_TRUE(child) << child.error().display();
    auto process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
    children_.push_back(process);
    return process;
  }

  /// Puts the live-process entry of `s` into the table (sharing its flags).
  void register_entry(const engine::sessions::reader::ReaderServices& s, pid_t pid = 0,
                      std::string mode = "default") {
    ctx_->process_manager->with_registry([&](engine::sessions::ProcessRegistry& registry) {
      engine::sessions::ManagedProcess entry;
      entry.pid = pid;
      entry.generation = s.generation;
      entry.superseded = s.superseded;
      entry.last_output_at_ms = s.last_output_at_ms;
      entry.agent_id = "codex";
      entry.permission_mode = std::move(mode);
      entry.adapter = s.adapter;
      entry.state = std::make_shared<engine::sessions::ProcessState>();
      entry.state->process = s.agent_stdin;
      registry.insert(s.work_item_id, std::move(entry));
    });
  }

  /// Starts a reader over `s` already released (or, with `release` false,
  /// whose gate is dropped at once).
  std::shared_ptr<engine::sessions::reader::StdoutReader> start_reader(
      engine::sessions::reader::ReaderServices s, bool release = true,
      engine::sessions::reader::ReaderTimings timings = fast_timings()) {
    auto [gate_tx, gate_rx] = core::oneshot<bool>();
    engine::sessions::reader::StdoutReaderConfig config;
    config.services = std::move(s);
    config.registered_rx = std::move(gate_rx);
    auto reader = engine::sessions::reader::StdoutReader::start(std::move(config), nullptr, timings);
    readers_.push_back(reader);
    if (release) {
      (void)gate_tx.send(true);
    }
    return reader;
  }

  static engine::sessions::reader::ReaderTimings fast_timings() {
    engine::sessions::reader::ReaderTimings timings;
    timings.streaming_period = std::chrono::milliseconds(50);
    timings.child_wait = std::chrono::milliseconds(1500);
    return timings;
  }

  /// The rows of a session log, in order.
  static std::vector<core::SessionRow> rows_of(const std::filesystem::path& log) {
    std::vector<core::SessionRow> rows;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (auto row = engine::sessions::parse_session_row(line)) rows.push_back(std::move(*row));
    }
    return rows;
  }
  std::vector<core::SessionRow> rows_of(const core::WorkItemFull& w) const {
    return rows_of(*w.session_path());
  }

  /// The session events of `kind` published so far, as their JSON values.
  std::vector<nlohmann::json> session_events(SessionEventKind kind) const {
    std::vector<nlohmann::json> values;
    for (const auto& event : sink_->events()) {
      if (const auto* session = event.session(); session && session->kind == kind)
        values.push_back(*session->message);
    }
    return values;
  }

  /// The file activity events published so far.
  std::vector<AgentFileActivity> file_activity() const {
    std::vector<AgentFileActivity> activity;
    for (const auto& event : sink_->events()) {
      if (const auto* a = std::get_if<AgentFileActivity>(&event.kind())) activity.push_back(*a);
    }
    return activity;
  }

  core::WorkItemFull stored(const core::WorkItemFull& w) const { return *ctx_->work_items->get(w.id); }

  /// Waits up to `limit` for `condition`.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    return tavrin::testing::eventually(condition, limit);
  }

  tavrin::testing::TempDir scratch_{"tavrin-reader"};
  std::shared_ptr<ScriptedAdapter> adapter_;
  std::vector<std::shared_ptr<adapters::ManagedProcess>> children_;
  std::vector<std::shared_ptr<engine::sessions::reader::StdoutReader>> readers_;
};

}  // namespace tavrin::engine::testing
