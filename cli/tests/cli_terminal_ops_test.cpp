// The daemon's terminal operations over a terminal manager double that keeps
// its terminals in memory (the pseudo-terminals themselves are tested with
// the terminal manager): resize bounds, the settle wait, the process list,
// the count, and how opening and restoring wire a terminal to the relay.

#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/host_ops/cli_terminal_ops.hpp"
#include "engine/cloud/cloud_dispatch.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::cli::daemon {
namespace {

namespace terminal = engine::terminal;
using terminal::TerminalKey;
using namespace std::chrono_literals;

// Live terminals as plain records; every other operation as the real manager words it.
class MemoryManager final : public terminal::TerminalManager {
 public:
  using TerminalManager::TerminalManager;

  struct Live {
    terminal::TerminalCreateRequest request;
    std::uint64_t seq = 0;
    std::uint16_t cols = 0, rows = 0;
  };

  bool is_live(const TerminalKey& key) const override { return find(key) != nullptr; }
  std::size_t live_count() const override { return live.size(); }
  Result<terminal::OpenedTerminal, std::string> create(terminal::TerminalCreateRequest request) override {
    ++creates;
    if (fail_create) return unexpected(std::string("Failed to spawn shell: no such file"));
    if (is_live(request.key))
      return unexpected("Terminal already exists: scope=" + terminal::scope_text(request.key.scope) +
                        ", id=" + request.key.terminal_id);
    Live entry{request, 0, request.cols, request.rows};
    live.push_back(std::move(entry));
    refresh_terminal_count();
    return terminal::OpenedTerminal{request.shell.value_or("/bin/sh"), "stream-" + request.key.terminal_id,
                                    4242};
  }
  Result<void, std::string> resize(const TerminalKey& key, std::uint16_t cols, std::uint16_t rows) override {
    auto* entry = find(key);
    if (!entry) return unexpected(not_found(key));
    entry->cols = cols;
    entry->rows = rows;
    return {};
  }
  Result<void, std::string> close(const TerminalKey& key) override {
    auto removed = std::erase_if(live, [&](const Live& entry) { return entry.request.key == key; });
    if (removed == 0) return unexpected(not_found(key));
    return {};
  }
  Result<std::vector<terminal::TerminalListRow>, std::string> list(
      const terminal::TerminalScope& scope) override {
    auto rows = TerminalManager::list(scope);
    for (const auto& entry : live) {
      if (!(entry.request.key.scope == scope)) continue;
      std::erase_if(*rows, [&](const auto& row) { return row.terminal_id == entry.request.key.terminal_id; });
      terminal::TerminalListRow row;
      row.terminal_id = entry.request.key.terminal_id;
      row.shell = "/bin/sh";
      row.title = entry.request.title.value_or("");
      row.cwd = entry.request.cwd;
      row.stream_id = "stream-" + row.terminal_id;
      row.pid = 4242;
      row.cols = entry.cols;
      row.rows = entry.rows;
      rows->push_back(std::move(row));
    }
    return rows;
  }
  Result<std::uint64_t, std::string> latest_seq(const TerminalKey& key) override {
    std::lock_guard lock(seq_mutex);
    auto* entry = find(key);
    if (!entry) return unexpected(not_found(key));
    return entry->seq;
  }
  std::vector<terminal::TerminalProcessRow> process_rows() const override {
    std::vector<terminal::TerminalProcessRow> rows;
    for (const auto& entry : live)
      rows.push_back({entry.request.key.terminal_id, entry.request.title.value_or("/bin/sh"),
                      entry.request.cwd.value_or(""), 4242});
    return rows;
  }

  const Live* find(const TerminalKey& key) const {
    for (const auto& entry : live)
      if (entry.request.key == key) return &entry;
    return nullptr;
  }
  Live* find(const TerminalKey& key) {
    for (auto& entry : live)
      if (entry.request.key == key) return &entry;
    return nullptr;
  }

  std::vector<Live> live;
  std::mutex seq_mutex;
  int creates = 0;
  bool fail_create = false;
};

class CliTerminalOpsTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    auto persistence = terminal::TerminalPersistence::open(paths_.root, "cli:test");
    ASSERT_TRUE(persistence) << persistence.error();
    manager_ = std::make_shared<MemoryManager>(std::move(*persistence));
    link_->connection = relay_;
    auto [raw, frames] = core::unbounded_channel<std::string>();
    auto [typed, ignored] = core::unbounded_channel<engine::cloud::CloudOutgoingMessage>();
    relay_->connection.attach_senders(std::move(raw), std::move(typed));
    relay_->connection.set_host_id("host-7");
    frames_.emplace(std::move(frames));
    ops_ = std::make_shared<CliTerminalOps>(manager_, link_, relay_, encryption_);
  }

  std::vector<nlohmann::json> sent_frames() {
    std::vector<nlohmann::json> frames;
    while (auto frame = frames_->try_recv()) frames.push_back(nlohmann::json::parse(*frame));
    return frames;
  }
  void save(const TerminalKey& key, std::vector<std::string> accounts = {}) {
    terminal::SavedTerminal saved;
    saved.key = key;
    saved.title = "saved " + key.terminal_id;
    saved.cwd = "/tmp";
    saved.account_ids = std::move(accounts);
    saved.resume = terminal::TerminalResumeRecord{"claude-code", "abc-123"};
    manager_->persistence()->put(std::move(saved));
  }

  core::Uuid project_id_ = core::Uuid::new_v4();
  const terminal::TerminalScope host_ = terminal::HostRootScope{};
  const terminal::TerminalScope project_ = terminal::ProjectScope{project_id_};
  std::shared_ptr<MemoryManager> manager_;
  std::shared_ptr<engine::cloud::CloudLinkState> link_ = std::make_shared<engine::cloud::CloudLinkState>();
  std::optional<core::Receiver<std::string>> frames_;
  std::shared_ptr<CliTerminalOps> ops_;
};

TEST_F(CliTerminalOpsTest, ResizesOutsideTheBoundsSucceedWithoutAChange) {
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "t1", 80, 24, {}, {}, {}, {}, {}));
  const auto* entry = manager_->find({host_, "t1"});
  const std::pair<std::uint16_t, std::uint16_t> ignored[] = {{19, 24}, {1001, 24}, {80, 3}, {80, 301}};
  for (auto [cols, rows] : ignored) {
    EXPECT_TRUE(ops_->resize(host_, "t1", cols, rows));
    EXPECT_EQ(entry->cols, 80);
    EXPECT_EQ(entry->rows, 24);
  }
  for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{20, 4}, {1000, 300}}) {
    EXPECT_TRUE(ops_->resize(host_, "t1", cols, rows));
    EXPECT_EQ(entry->cols, cols);
    EXPECT_EQ(entry->rows, rows);
  }
  // Out of bounds succeeds without even looking the terminal up.
  EXPECT_TRUE(ops_->resize(host_, "nope", 5, 5));
  EXPECT_EQ(ops_->resize(host_, "nope", 80, 24).error(), "Terminal not found: nope");
}

TEST_F(CliTerminalOpsTest, UnknownTerminalsAreNotFoundButHaveNoLatestSequence) {
  EXPECT_EQ(ops_->latest_seq(host_, "ghost"), std::nullopt);
  EXPECT_EQ(ops_->write_input(host_, "ghost", "ls\n").error(), "Terminal not found: ghost");
  EXPECT_EQ(ops_->wait_settled(host_, "ghost", 0, 1s).error(), "Terminal not found: ghost");
  EXPECT_TRUE(ops_->process_snapshot().empty());
}

TEST_F(CliTerminalOpsTest, WaitSettledClampsItsLimitAndEndsAfterQuietOutput) {
  SettleTiming timing{20ms, 150ms, 50ms, 5ms};
  auto still = [] { return Result<std::uint64_t, std::string>(7); };

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_settled_output(still, 7, 0ms, timing), 7u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);

  started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_settled_output(still, 7, std::chrono::minutes(1), timing), 7u);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1s);

  // Output moving for a while, then resting: done 50 ms after the last move.
  std::uint64_t seq = 7;
  int reads = 0;
  auto moving = [&] {
    if (++reads <= 5) ++seq;
    return Result<std::uint64_t, std::string>(seq);
  };
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_settled_output(moving, 7, std::chrono::minutes(1), SettleTiming{}), 12u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(CliTerminalOpsTest, ATerminalClosedDuringTheWaitIsNotFound) {
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "t1", 80, 24, {}, {}, {}, {}, {}));
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(manager_->seq_mutex);
    manager_->live.clear();
  });
  auto waited = ops_->wait_settled(host_, "t1", 0, 1s);
  closer.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "Terminal not found: t1");
}

TEST_F(CliTerminalOpsTest, ListRowsProcessRowsAndTheCount) {
  auto receiver_a = ops_->count_watch();
  auto receiver_b = ops_->count_watch();
  save({host_, "saved"});
  manager_->refresh_terminal_count();
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "live", 100, 30, {}, std::string("/work"),
                                         std::string("build"), {}, {}));
  EXPECT_EQ(receiver_a.current(), 2u);
  EXPECT_EQ(receiver_b.current(), 2u);
  EXPECT_TRUE(receiver_a.wait_changed(0ms));

  auto list = ops_->list(host_);
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)->size(), 2u);
  const auto& saved = (**list)[0];
  EXPECT_EQ(saved["terminal_id"], "saved");
  EXPECT_TRUE(saved["stream_id"].is_null());
  EXPECT_TRUE(saved["restore_state"].is_null());
  const auto& live = (**list)[1];
  EXPECT_EQ(live, nlohmann::json({{"terminal_id", "live"},
                                  {"shell", "/bin/sh"},
                                  {"pid", 4242},
                                  {"title", "build"},
                                  {"cwd", "/work"},
                                  {"cols", 100},
                                  {"rows", 30},
                                  {"restore_state", nullptr},
                                  {"stream_id", "stream-live"}}));

  // Saved terminals are not processes.
  auto processes = ops_->process_snapshot();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].terminal_id, "live");
  ops_->publish_dimensions(host_, "live", "client", 3, 90, 20, std::string("owner"));
  EXPECT_EQ(manager_->find({host_, "live"})->cols, 100);
}

TEST_F(CliTerminalOpsTest, OpeningChecksShutdownAndSavedCheckpointsUnderTheCreationLock) {
  auto opened = ops_->create_with_accounts(*ctx_, project_, "t1", 80, 24, std::string("/bin/bash"), {}, {},
                                           std::string("make"), {});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->shell, "/bin/bash");
  const auto* entry = manager_->find({project_, "t1"});
  EXPECT_TRUE(entry->request.env.empty());
  EXPECT_EQ(entry->request.startup_command, "make");
  EXPECT_TRUE(entry->request.on_output);
  EXPECT_TRUE(entry->request.on_exit);

  save({project_, "kept"});
  EXPECT_EQ(ops_->create_with_accounts(*ctx_, project_, "kept", 80, 24, {}, {}, {}, {}, {}).error(),
            "Terminal already exists");
  EXPECT_TRUE(manager_->persistence()->saved({project_, "kept"}));

  auto refused = ops_->create_with_accounts(*ctx_, project_, "t2", 80, 24, {}, {}, {}, {}, {"not an id!"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("One of the accounts selected for this terminal has an invalid id."));

  ASSERT_TRUE(manager_->close_all());
  EXPECT_EQ(ops_->create_with_accounts(*ctx_, project_, "t3", 80, 24, {}, {}, {}, {}, {}).error(),
            "Host is shutting down");
  EXPECT_EQ(ops_->restore_for_relay(*ctx_, project_, "kept").error(), "Host is shutting down");
  EXPECT_EQ(manager_->creates, 1);
}

TEST_F(CliTerminalOpsTest, RestoringALiveTerminalDoesNothing) {
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "t1", 80, 24, {}, {}, {}, {}, {}));
  EXPECT_TRUE(ops_->restore_for_relay(*ctx_, host_, "t1"));
  EXPECT_EQ(manager_->creates, 1);
  EXPECT_TRUE(sent_frames().empty());
}

TEST_F(CliTerminalOpsTest, RestoringWithoutACheckpointIsNotFound) {
  EXPECT_EQ(ops_->restore_for_relay(*ctx_, host_, "gone").error(), "Terminal not found: gone");
  EXPECT_EQ(manager_->persistence()->restore_state({host_, "gone"}), std::nullopt);
}

TEST_F(CliTerminalOpsTest, AFailedRestoreLeavesTheCheckpointFailed) {
  save({host_, "acct"}, {"missing-account"});
  auto failed = ops_->restore_for_relay(*ctx_, host_, "acct");
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error(),
      "The account selected for this terminal (missing-account) is not in the account registry. Pick an "
      "account for this terminal, or use the system login.");
  EXPECT_EQ(manager_->persistence()->restore_state({host_, "acct"}), "failed");

  save({host_, "shell"});
  manager_->fail_create = true;
  EXPECT_EQ(ops_->restore_for_relay(*ctx_, host_, "shell").error(), "Failed to spawn shell: no such file");
  EXPECT_EQ(manager_->persistence()->restore_state({host_, "shell"}), "failed");
  EXPECT_TRUE(sent_frames().empty());
}

TEST_F(CliTerminalOpsTest, ARestoreSendsTheScopesListOnce) {
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "other", 80, 24, {}, {}, {}, {}, {}));
  save({host_, "back"});
  ASSERT_TRUE(ops_->restore_for_relay(*ctx_, host_, "back"));
  const auto* restored = manager_->find({host_, "back"});
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->request.resume_command, "claude --resume abc-123");
  EXPECT_TRUE(restored->request.restore_from);

  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["type"], "terminal_list_response");
  EXPECT_EQ(frames[0]["host_id"], "host-7");
  EXPECT_FALSE(frames[0].contains("project_id"));
  ASSERT_EQ(frames[0]["terminals"].size(), 2u);
  // The encryption manager is locked, so no working directory is sealed.
  for (const auto& row : frames[0]["terminals"]) EXPECT_FALSE(row.contains("encrypted"));

  save({project_, "p"});
  ASSERT_TRUE(ops_->restore_for_relay(*ctx_, project_, "p"));
  auto project_frames = sent_frames();
  ASSERT_EQ(project_frames.size(), 1u);
  EXPECT_EQ(project_frames[0]["project_id"], project_id_.to_string());
  EXPECT_FALSE(project_frames[0].contains("host_id"));
  // A second restore of the same key finds it live.
  ASSERT_TRUE(ops_->restore_for_relay(*ctx_, project_, "p"));
  EXPECT_TRUE(sent_frames().empty());
}

TEST_F(CliTerminalOpsTest, TheExitCallbackTellsTheRelayOnce) {
  ASSERT_TRUE(ops_->create_with_accounts(*ctx_, host_, "t1", 80, 24, {}, {}, {}, {}, {}));
  const auto& on_exit = manager_->find({host_, "t1"})->request.on_exit;
  on_exit(3);
  on_exit(3);
  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(
      frames[0],
      nlohmann::json(
          {{"type", "terminal_exited"}, {"host_id", "host-7"}, {"terminal_id", "t1"}, {"exit_code", 3}}));
}

}  // namespace
}  // namespace tavrin::cli::daemon
