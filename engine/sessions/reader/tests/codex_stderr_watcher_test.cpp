#include "engine/sessions/reader/codex_stderr_watcher.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/sessions/process_health_check.hpp"
#include "engine/testing/reader_fixture.hpp"

namespace tavrin::engine::sessions::reader {
namespace {

using testing::ReaderTest;

TEST(StderrWatcherText, WordsAndColourCodes) {
  EXPECT_TRUE(words_equal("  a   b\tc ", "a b c"));
  EXPECT_FALSE(words_equal("a b", "a  b c"));
  EXPECT_EQ(strip_ansi_colors("\x1b[31mred\x1b[0m plain \x1b[1;32mx"), "red plain x");
  EXPECT_EQ(strip_ansi_colors("\x1b[xy"), "\x1b[xy");
}

class StderrWatcherTest : public ReaderTest {
 protected:
  // Runs the watcher over `lines` to its end; returns the live warnings shown.
  std::vector<std::string> watch(const core::WorkItemFull& w, const std::vector<std::string>& lines) {
    auto [sender, receiver] = core::unbounded_channel<std::string>();
    for (const auto& line : lines) (void)sender.send(line);
    sender = core::Sender<std::string>();
    StderrWatch target{w.id, superseded_, writer_for(w), ctx_->dispatcher};
    watch_codex_stderr(std::move(receiver), target);
    std::vector<std::string> shown;
    for (const auto& event : sink_->events()) {
      const auto* session = event.session();
      if (session && session->work_item_id == w.id && (*session->message)["type"] == "system")
        shown.push_back((*session->message)["content"]["text"]);
    }
    return shown;
  }
  std::shared_ptr<std::atomic<bool>> superseded_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(StderrWatcherTest, NoiseIsDroppedAndOtherLinesAreShownLiveOnly) {
  auto w = session();
  const std::string ts = "2025-01-02T03:04:05.678Z";
  const auto shown =
      watch(w, {
                   "\x1b[2m  \x1b[0m",
                   "YOLO mode is enabled",
                   ts + " ERROR codex_core::tools::router: write_stdin failed: Unknown process id 4",
                   "timeout_ms must be at least 10000",
                   ts + "  ERROR   codex_models_manager::manager:  failed to refresh available models:  "
                        "timeout waiting for child process to exit",
                   ts + " WARN codex_models_manager::manager: failed to refresh available models: "
                        "timeout waiting for child process to exit",
                   "\x1b[33mdisk is almost full\x1b[0m",
               });
  EXPECT_EQ(shown,
            (std::vector<std::string>{"timeout_ms must be at least 10000",
                                      ts + " WARN codex_models_manager::manager: failed to refresh available "
                                           "models: timeout waiting for child process to exit",
                                      "disk is almost full"}));
  EXPECT_TRUE(rows_of(w).empty());
}

TEST_F(StderrWatcherTest, APatchFailureBlockHidesAtMost256FollowingLines) {
  auto w = session();
  std::vector<std::string> lines = {"codex_core::tools::router: apply_patch verification failed"};
  for (int i = 1; i <= 300; ++i) lines.push_back("context " + std::to_string(i));
  const auto shown = watch(w, lines);
  ASSERT_EQ(shown.size(), 44u);
  EXPECT_EQ(shown.front(), "context 257");

  // A log header ends the block and is classified itself.
  auto other = session();
  const auto ended = watch(other, {"codex_core::tools::router: apply_patch verification failed", "hidden",
                                   "2025-01-02T03:04:05Z INFO next entry", "shown"});
  EXPECT_EQ(ended, (std::vector<std::string>{"2025-01-02T03:04:05Z INFO next entry", "shown"}));
}

TEST_F(StderrWatcherTest, APreStartFailureBecomesAFailedCommandInTheLog) {
  auto w = session();
  const std::string line =
      "2025-01-02T03:04:05Z ERROR codex_core::tools::router: error=exec_command failed for `  npm test  `: "
      "CreateProcess { message: \"No such file\" }";
  const auto shown =
      watch(w, {line, "error=exec_command failed for `x`: CreateProcess { message: codex_core::tools::router",
                "codex_core::tools::router error=exec_command failed for `   `: CreateProcess { message: y"});
  const auto rows = rows_of(w);
  ASSERT_EQ(rows.size(), 2u);
  const auto& use = std::get<core::ToolUseContent>(rows[0].content);
  EXPECT_EQ(use.tool_name, "CommandExecution");
  EXPECT_TRUE(use.tool_id.starts_with("codex-prestart-"));
  EXPECT_EQ(*use.input.at("command"), "npm test");
  EXPECT_EQ(*rows[0].metadata->at("adapter_family"), "codex");
  const auto& result = std::get<core::ToolResultContent>(rows[1].content);
  EXPECT_EQ(result.tool_id, use.tool_id);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "CreateProcess { message: \"No such file\" }");
  // A router marker after the failure, or an empty command, is an ordinary warning.
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(StderrWatcherTest, ASupersededReadersLinesAreDropped) {
  auto w = session();
  superseded_->store(true);
  EXPECT_TRUE(watch(w, {"something went wrong"}).empty());
}

TEST_F(ReaderTest, TheHealthCheckRetiresDeadProcessesOnly) {
  ASSERT_TRUE(log::init({.filter = "info", .to_stderr = false}));
  log::ScopedCapture capture;
  auto dead = session(core::WorkItemStatus::Running);
  auto done = session(core::WorkItemStatus::Completed);
  auto alive = session(core::WorkItemStatus::Running);
  auto gone = spawn_agent("exit 0");
  (void)gone->child().wait();
  auto running = spawn_agent("read x");
  auto dead_services = services_for(dead);
  auto done_services = services_for(done);
  auto alive_services = services_for(alive);
  register_entry(dead_services, gone->pid());
  register_entry(done_services, gone->pid());
  register_entry(alive_services, running->pid());

  HealthCheckServices services{ctx_->process_manager, ctx_->work_items, ctx_->work_item_cache,
                               ctx_->dispatcher, nullptr};
  EXPECT_EQ(run_health_check_pass(services), 1u);
  EXPECT_EQ(stored(dead).status, core::WorkItemStatus::Stopped);
  EXPECT_EQ(stored(done).status, core::WorkItemStatus::Completed);
  EXPECT_EQ(stored(alive).status, core::WorkItemStatus::Running);
  EXPECT_FALSE(ctx_->process_manager->contains(dead.id));
  EXPECT_FALSE(ctx_->process_manager->contains(done.id));
  EXPECT_TRUE(ctx_->process_manager->contains(alive.id));
  EXPECT_TRUE(dead_services.superseded->load());
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "Health check: process for work_item_id=" + dead.id.to_string()));
  EXPECT_EQ(run_health_check_pass(services), 0u);

  // The task runs a pass at once and then periodically until aborted.
  auto task = spawn_reader_health_check(services, std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  task->abort();
  task->join();
}

}  // namespace
}  // namespace tavrin::engine::sessions::reader
