// What the operations that stop a live agent do with its output reader and
// the computer-use gate: a reader that outlives SIGTERM and SIGKILL (a
// descendant of the agent escaped its group and holds the output open) is
// aborted and waited for, one that ends in time is left to end on its own,
// and the session holds an ending mark, refusing new computer-use grants,
// for as long as its stop runs.

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/computer_use/computer_use_gate.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"
#include "engine/sessions/launch/mcp_ready.hpp"
#include "engine/sessions/session_disconnect.hpp"
#include "engine/sessions/session_service.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions {
namespace {

using namespace std::chrono_literals;

class SessionStopReaderTest : public testing::ReaderTest {
 protected:
  void TearDown() override {
    for (pid_t pid : escaped_) ::kill(pid, SIGKILL);
    ReaderTest::TearDown();
  }

  // A live session whose agent runs `script`, read by a real output reader
  // that its registry entry names.
  std::shared_ptr<engine::sessions::reader::StdoutReader> live_session(const core::WorkItemFull& w,
                                                                       const std::string& script) {
    engine::sessions::reader::ReaderServices s = services_for(w);
    s.agent_stdin = spawn_agent(script);
    register_entry(s, s.agent_stdin->pid());
    auto reader = start_reader(s);
    ctx_->process_manager->with_registry(
        [&](ProcessRegistry& registry) { registry.processes.at(w.id).reader = reader; });
    return reader;
  }

  // An agent that leaves a process in a session of its own holding its
  // output open, so that no signal to the agent ends the reader's input.
  std::string escaping_agent() {
    const auto pid_file = scratch_ / ("escaped-" + std::to_string(escaped_files_++));
    pid_files_.push_back(pid_file);
    // The escapee names itself only once it is in its own session.
    return "setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 30' & exec sleep 30";
  }

  void collect_escaped() {
    for (const auto& file : pid_files_) {
      pid_t pid = 0;
      std::ifstream in(file);
      if (in >> pid && pid > 0) escaped_.push_back(pid);
    }
    pid_files_.clear();
  }

  engine::sessions::launch::McpRegistries registries_{
      std::make_shared<engine::sessions::launch::McpCapabilityRegistry>(),
      std::make_shared<engine::sessions::launch::McpBootstrapRegistry>(),
      std::make_shared<engine::sessions::launch::McpReadyRegistry>()};
  SessionServiceTimings timings_{100ms, 200ms, 100ms, 100ms};
  DisconnectTimings disconnect_timings_{100ms, 100ms, 100ms};
  std::vector<std::filesystem::path> pid_files_;
  std::vector<pid_t> escaped_;
  int escaped_files_ = 0;
};

TEST_F(SessionStopReaderTest, AReaderThatOutlivesTheStopIsAbortedAndOneThatEndsIsNot) {
  struct Operation {
    const char* name;
    std::function<void(const core::Uuid&)> run;
  };
  const std::vector<Operation> operations = {
      {"disconnect",
       [this](const core::Uuid& id) {
         ASSERT_TRUE(disconnect_session(*ctx_, registries_, id, disconnect_timings_));
       }},
      {"permission-mode restart",
       [this](const core::Uuid& id) {
         SessionService service(ctx_, {.mcp = registries_}, timings_);
         ASSERT_TRUE(service.set_permission_mode(id, "default"));
       }},
      {"reasoning-effort change",
       [this](const core::Uuid& id) {
         SessionService service(ctx_, {.mcp = registries_}, timings_);
         service.set_reasoning_effort(id, "low");
       }},
  };
  for (const auto& operation : operations) {
    for (const bool escapes : {true, false}) {
      SCOPED_TRACE(std::string(operation.name) + (escapes ? ", output held open" : ", plain agent"));
      // A reader that ends is given ample time (the wait ends with it, so this
      // costs nothing); one held open is waited for briefly.
      const auto wait = escapes ? 100ms : 3000ms;
      timings_ = SessionServiceTimings{100ms, wait, wait, wait};
      disconnect_timings_ = DisconnectTimings{wait, wait, 100ms};
      const core::WorkItemFull w = session(core::WorkItemStatus::Running);
      auto reader = live_session(w, escapes ? escaping_agent() : "exec sleep 30");
      // The agent is running (and has left its escapee behind) before the stop.
      ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return !escapes || (std::filesystem::file_size(pid_files_.back(), ec) > 0 && !ec);
      }));
      collect_escaped();

      log::ScopedCapture capture;
      const auto started = std::chrono::steady_clock::now();
      operation.run(w.id);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
      // The operation returns only once the reader has ended, either way.
      EXPECT_TRUE(reader->finished());
      EXPECT_EQ(reader->aborted(), escapes);
      EXPECT_EQ(
          capture.contains(log::Level::Warn, "Stdout reader aborted for work_item_id=" + w.id.to_string()),
          escapes);
      EXPECT_FALSE(ctx_->process_manager->contains(w.id));
    }
  }
}

TEST_F(SessionStopReaderTest, AnAbortedReaderHandlesNoFurtherOutputAndLeavesTheSessionAlone) {
  const core::WorkItemFull w = session(core::WorkItemStatus::Running);
  std::atomic<int> parsed{0};
  adapter_->parser = [&](std::string_view) {
    ++parsed;
    return Result<std::vector<adapters::AdapterEvent>, adapters::AdapterError>(
        std::vector<adapters::AdapterEvent>{});
  };
  // Prints a line every 20 ms for as long as it runs.
  auto reader = live_session(w, "while :; do echo tick; sleep 0.02; done");
  ASSERT_TRUE(eventually([&] { return parsed.load() > 2; }));
  reader->abort();
  reader->wait_finished();
  const int at_abort = parsed.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(parsed.load(), at_abort);
  // The exit handling did not run: the entry and the status stay as they were.
  EXPECT_TRUE(ctx_->process_manager->contains(w.id));
  EXPECT_EQ(stored(w).status, core::WorkItemStatus::Running);
  EXPECT_TRUE(reader->aborted());
}

TEST_F(SessionStopReaderTest, NoComputerUseGrantLandsWhileTheSessionIsBeingStopped) {
  const std::shared_ptr<computer_use::ComputerUseGate> gate = ctx_->computer_use_gate;
  ASSERT_TRUE(gate);
  struct Seen {
    bool ending = false;
    bool granted = true;
  };
  auto hooks_watching = [&](Seen& seen) {
    return [&seen, gate](const core::Uuid& id, std::string_view, bool) -> Result<void, std::string> {
      seen.ending = gate->session_ending(id);
      seen.granted = gate->grant(id, "Firefox");
      return {};
    };
  };

  {
    SCOPED_TRACE("disconnect");
    const core::WorkItemFull w = session(core::WorkItemStatus::Running);
    (void)live_session(w, "exec sleep 30");
    ASSERT_TRUE(gate->grant(w.id, "Terminal"));
    Seen seen;
    DisconnectHooks hooks;
    hooks.cancel_pending = hooks_watching(seen);
    ASSERT_TRUE(disconnect_session(*ctx_, registries_, w.id, disconnect_timings_, hooks));
    EXPECT_TRUE(seen.ending);
    EXPECT_FALSE(seen.granted);
    EXPECT_TRUE(gate->grants(w.id).empty());
    // Once stopped, the session is no longer ending: a new run may be granted again.
    EXPECT_FALSE(gate->session_ending(w.id));
    EXPECT_TRUE(gate->grant(w.id, "Firefox"));
  }
  {
    SCOPED_TRACE("permission-mode restart");
    const core::WorkItemFull w = session(core::WorkItemStatus::Running);
    (void)live_session(w, "exec sleep 30");
    ASSERT_TRUE(gate->grant(w.id, "Terminal"));
    Seen seen;
    SessionServiceHooks hooks{.mcp = registries_};
    hooks.cancel_pending = hooks_watching(seen);
    SessionService service(ctx_, hooks, timings_);
    ASSERT_TRUE(service.set_permission_mode(w.id, "default"));
    EXPECT_TRUE(seen.ending);
    EXPECT_FALSE(seen.granted);
    EXPECT_TRUE(gate->grants(w.id).empty());
    EXPECT_FALSE(gate->session_ending(w.id));
  }
}

TEST(SessionEndingMark, MarksNestAndEveryTakeAndReleaseEndsTheGrants) {
  auto gate = std::make_shared<computer_use::ComputerUseGate>();
  const core::Uuid id = core::Uuid::new_v4();
  const core::Uuid other = core::Uuid::new_v4();
  ASSERT_TRUE(gate->grant(id, "Firefox"));
  ASSERT_TRUE(gate->grant(other, "Firefox"));
  {
    auto first = computer_use::acquire_session_ending_mark(gate, id);
    EXPECT_TRUE(gate->grants(id).empty());
    EXPECT_FALSE(gate->grant(id, "Terminal"));
    {
      auto second = computer_use::acquire_session_ending_mark(gate, id);
      auto moved = std::move(second);
    }
    // One mark is still held.
    EXPECT_TRUE(gate->session_ending(id));
    EXPECT_FALSE(gate->grant(id, "Terminal"));
    first.release();
    EXPECT_FALSE(gate->session_ending(id));
    EXPECT_TRUE(gate->grant(id, "Terminal"));
  }
  // Another session's grants are untouched; a mark without a gate is empty.
  EXPECT_EQ(gate->grants(other), std::set<std::string>{"Firefox"});
  auto none = computer_use::acquire_session_ending_mark(nullptr, id);
  none.release();
}

}  // namespace
}  // namespace tavrin::engine::sessions
