#include "engine/sessions/session_writer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/storage/line_file.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;
using tavrin::testing::TempDir;

core::SessionRow text_row(std::string text) {
  return core::SessionRow::make(core::RowType::Assistant, core::TextContent{std::move(text), std::nullopt});
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string text = tavrin::testing::read_file(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class SessionWriterTest : public ::testing::Test {
 protected:
  SessionWriter open_writer(const std::filesystem::path& path, std::string session = "s1") {
    auto writer = SessionWriter::open(std::move(session), path, sequences_, services_);
    EXPECT_TRUE(writer) << (writer ? "" : writer.error().display());
    return std::move(*writer);
  }

  TempDir dir_{"tavrin-writer"};
  std::filesystem::path log_ = dir_ / "s1.jsonl";
  std::shared_ptr<cloud::SequenceManager> sequences_ = std::make_shared<cloud::SequenceManager>();
  std::shared_ptr<SessionLogServices> services_ = [] {
    auto services = std::make_shared<SessionLogServices>();
    services->outlines = std::make_shared<SessionOutlineRegistries>();
    return services;
  }();
};

TEST_F(SessionWriterTest, NumbersStartAtOneAndEachRowIsOneLine) {
  SessionWriter writer = open_writer(log_);
  for (int i = 1; i <= 3; ++i) {
    auto appended = writer.append(text_row("row " + std::to_string(i)));
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->sequence, static_cast<std::uint64_t>(i));
    EXPECT_EQ(appended->row.sequence, static_cast<std::uint64_t>(i));
  }
  const auto lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto row = parse_session_row(lines[i]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->sequence, i + 1);
    EXPECT_TRUE(lines[i].ends_with(R"(},"sequence":)" + std::to_string(i + 1) + "}"));
  }
}

TEST_F(SessionWriterTest, NumbersContinueFromTheLogAfterARestart) {
  tavrin::testing::write_file(
      log_, R"({"schema_version":"1","agent":"codex","agent_version":"0.0.0","created_at":"x"})"
            "\n"
            R"({"id":"a","timestamp":"t","type":"user","content":{"text":"hi"},"sequence":17})"
            "\n"
            R"({"id":"b","timestamp":"t","type":"user","content":{"text":"hi"},"sequence":9})"
            "\n");
  // A fresh manager: the counter comes from the log, the highest number plus one.
  SessionWriter writer = open_writer(log_);
  auto appended = writer.append(text_row("after restart"));
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->sequence, 18u);
  EXPECT_EQ(sequences_->current_sequence("s1"), 18u);
}

TEST_F(SessionWriterTest, AFailedWriteLosesItsNumber) {
  // /dev/full accepts the open and refuses every write. The session's log is
  // registered first, so recovery reads that one and not the device.
  tavrin::testing::write_file(log_, "");
  sequences_->register_session_log_path("s1", log_.string());
  SessionWriter full = open_writer("/dev/full");
  auto failed = full.append(text_row("lost"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SessionWriterError::Kind::Jsonl);
  EXPECT_EQ(failed.error().display(), "jsonl writer error: IO error: No space left on device (os error 28)");

  auto file = core::storage::JsonlFile::open("/dev/full");
  ASSERT_TRUE(file);
  SessionWriter launch = SessionWriter::with_session_file(SessionFile{"s1", "/dev/full", std::move(*file)},
                                                          "s1", sequences_, services_);
  auto also_failed = launch.append(text_row("lost too"));
  ASSERT_FALSE(also_failed);
  EXPECT_EQ(
      also_failed.error().display(),
      "session writer error: Session error: Failed to write message: IO error: No space left on device (os "
      "error 28)");

  SessionWriter good = open_writer(log_);
  auto appended = good.append(text_row("kept"));
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->sequence, 3u);
  EXPECT_EQ(lines_of(log_).size(), 1u);
}

TEST_F(SessionWriterTest, OpenFailsInAMissingFolderAndRegistersNothing) {
  auto writer = SessionWriter::open("s2", dir_ / "missing" / "s2.jsonl", sequences_, services_);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "jsonl writer error: IO error: No such file or directory (os error 2)");
  EXPECT_FALSE(sequences_->session_log_path("s2"));
  EXPECT_FALSE(sequences_->has_sequence("s2"));
}

TEST_F(SessionWriterTest, ConcurrentWritersOfOneSessionGiveWholeOrderedLines) {
  constexpr int kWriters = 5;
  constexpr int kRowsEach = 200;
  const std::string filler(700, 'x');
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      SessionWriter writer = open_writer(log_);
      for (int i = 0; i < kRowsEach; ++i) ASSERT_TRUE(writer.append(text_row(std::to_string(w) + filler)));
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = lines_of(log_);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kRowsEach));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto row = parse_session_row(lines[i]);
    ASSERT_TRUE(row) << "line " << i << " is not a whole row";
    EXPECT_EQ(row->sequence, i + 1) << "line " << i;
  }
}

TEST_F(SessionWriterTest, DifferentSessionsNumberIndependently) {
  SessionWriter a = open_writer(dir_ / "a.jsonl", "a");
  SessionWriter b = open_writer(dir_ / "b.jsonl", "b");
  EXPECT_EQ(a.append(text_row("1"))->sequence, 1u);
  EXPECT_EQ(b.append(text_row("1"))->sequence, 1u);
  EXPECT_EQ(a.append(text_row("2"))->sequence, 2u);
}

TEST_F(SessionWriterTest, TheLiveOutlineGetsTheSameLine) {
  SessionWriter writer = open_writer(log_);
  ASSERT_TRUE(writer.append(text_row("before any outline")));

  auto maintainer = services_->outlines->maintainer("s1");
  ASSERT_TRUE(writer.append(text_row("while building")));
  EXPECT_EQ(maintainer->pending_count(), 1u);
  const auto pending = maintainer->mark_ready();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0] + "\n", tavrin::testing::read_file(log_).substr(lines_of(log_)[0].size() + 1));

  ASSERT_TRUE(writer.append(text_row("live")));
  EXPECT_EQ(maintainer->row_count(), 1u);
  EXPECT_EQ(maintainer->byte_count(), lines_of(log_)[2].size() + 1);
}

TEST_F(SessionWriterTest, TheWriteLockHoldsOffAppendsWhileASessionPartWorks) {
  SessionWriter writer = open_writer(log_);
  SessionWriter other = open_writer(log_);
  auto lock = writer.session_lock();
  core::LockGuard held = lock->lock();
  const std::uint64_t mine = writer.draw_sequence();
  std::thread racing([&] { ASSERT_TRUE(other.append(text_row("second"))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  core::SessionRow row = text_row("first");
  row.sequence = mine;
  auto line = writer.write_row(row);
  ASSERT_TRUE(line);
  writer.feed_outline(*line);
  held.unlock();
  racing.join();
  const auto lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_session_row(lines[0])->sequence, 1u);
  EXPECT_EQ(parse_session_row(lines[1])->sequence, 2u);
}

TEST_F(SessionWriterTest, TwoProcessesAppendingNeverInterleaveInsideALine) {
  constexpr int kRows = 400;
  const std::string big(32 * 1024, 'y');
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process has its own manager, as separate programs do.
      auto sequences = std::make_shared<cloud::SequenceManager>();
      auto writer = SessionWriter::open("s1", log_, sequences, services_);
      if (!writer) _exit(2);
      for (int i = 0; i < kRows; ++i) {
        if (!writer->append(text_row(std::to_string(p) + big))) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 2u * kRows);
  for (const auto& line : lines) ASSERT_TRUE(parse_session_row(line)) << line.substr(0, 80);
}

TEST(SequenceManager, CurrentSequenceOfAnUnknownSessionCreatesNothing) {
  cloud::SequenceManager sequences;
  EXPECT_EQ(sequences.current_sequence("nobody"), 0u);
  EXPECT_FALSE(sequences.has_sequence("nobody"));
  EXPECT_EQ(sequences.next_sequence("nobody"), 1u);
  EXPECT_EQ(sequences.current_sequence("nobody"), 1u);
  sequences.reset("nobody");
  EXPECT_EQ(sequences.next_sequence("nobody"), 1u);
}

TEST(SequenceManager, BulkRecoveryCountsRecoveredSkippedAndFailed) {
  TempDir dir{"tavrin-seq"};
  tavrin::testing::write_file(dir / "a.jsonl", "{\"sequence\":5}\n{\"sequence\":12}\n");
  tavrin::testing::write_file(dir / "b.jsonl", "{\"sequence\":3}\n");
  tavrin::testing::write_file(dir / "c.jsonl", "{\"no\":1}\n");
  cloud::SequenceManager sequences;
  // b was used before the bulk recovery ran: its lazy recovery stands.
  sequences.register_session_log_path("b", (dir / "b.jsonl").string());
  EXPECT_EQ(sequences.next_sequence("b"), 4u);

  core::log::ScopedCapture capture;
  const cloud::RecoveryStats stats = sequences.recover_sessions({{"a", (dir / "a.jsonl").string()},
                                                                 {"b", (dir / "b.jsonl").string()},
                                                                 {"c", (dir / "c.jsonl").string()},
                                                                 {"d", (dir / "gone.jsonl").string()}});
  EXPECT_EQ(stats.recovered, 2u);
  EXPECT_EQ(stats.skipped, 1u);
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_EQ(stats.max_seq, 12u);
  EXPECT_TRUE(capture.contains(
      core::log::Level::Warn, "sequence recovery failed for session d: IO error: No such file or directory"));
  EXPECT_EQ(sequences.next_sequence("a"), 13u);
  EXPECT_EQ(sequences.next_sequence("b"), 5u);
  EXPECT_EQ(sequences.next_sequence("c"), 1u);
  EXPECT_EQ(sequences.next_sequence("d"), 1u);
}

}  // namespace
}  // namespace tavrin::engine::sessions
