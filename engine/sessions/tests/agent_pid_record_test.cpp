// The agent pid records go once their process is known to be gone: when the
// output reader has waited for the agent, whatever ended it, and at start-up
// for agents that ended while no engine watched them. A record of a process
// that still runs, or one that cannot be read, stays.

#include "engine/sessions/agent_pid_record.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/testing/reader_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

using namespace std::chrono_literals;

// A real child that sleeps until it is killed.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Sleeper() { end(); }
  // Kills and reaps it: afterwards no process has the pid (until reused).
  void end() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  pid_t pid() const { return pid_; }
  bool alive() const { return !ended_ && ::kill(pid_, 0) == 0; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

std::filesystem::path record_of(const std::filesystem::path& dir, pid_t pid) {
  return dir / (std::to_string(pid) + ".json");
}

// A record as the registry writes it, with the start token given.
void write_record(const std::filesystem::path& dir, pid_t pid, const std::string& token) {
  nlohmann::ordered_json record{{"pid", pid},
                                {"cli_binary", "codex"},
                                {"agent_id", "codex"},
                                {"spawned_at_ms", 1},
                                {"start_token", token}};
  tavrin::testing::write_file(record_of(dir, pid), record.dump());
}

class AgentPidRecordTest : public ::testing::Test {
 protected:
  tavrin::testing::TempDir temp_{"tavrin-agent-pids"};
  std::filesystem::path dir_ = temp_.path() / "run" / "agent-pids";
};

TEST_F(AgentPidRecordTest, ARecordGoesOnlyOnceItsProcessIsKnownGone) {
  struct Case {
    const char* name;
    // Sets up the record of `sleeper`; true when it must be deleted.
    std::function<bool(Sleeper&)> setup;
  };
  const std::vector<Case> cases = {
      {"the process still runs",
       [&](Sleeper& s) {
         write_agent_pid_record(dir_, s.pid(), "codex", "codex");
         return false;
       }},
      {"the process ended",
       [&](Sleeper& s) {
         write_agent_pid_record(dir_, s.pid(), "codex", "codex");
         s.end();
         return true;
       }},
      {"the pid now belongs to another process",
       [&](Sleeper& s) {
         write_record(dir_, s.pid(), "1");  // started at another time
         return true;
       }},
      {"a record that does not parse",
       [&](Sleeper& s) {
         tavrin::testing::write_file(record_of(dir_, s.pid()), "{\"pid\":");
         s.end();
         return false;
       }},
      {"a record of another pid under this name",
       [&](Sleeper& s) {
         write_record(dir_, s.pid(), "1");
         std::filesystem::rename(record_of(dir_, s.pid()), record_of(dir_, s.pid() + 1));
         s.end();
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    const bool gone = c.setup(sleeper);
    const auto files = [&] {
      std::vector<std::filesystem::path> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path());
      return names;
    }();
    ASSERT_EQ(files.size(), 1u);
    const pid_t named = std::stoi(files[0].stem().string());

    EXPECT_EQ(remove_agent_pid_record_if_gone(dir_, named), gone);
    EXPECT_EQ(std::filesystem::exists(files[0]), !gone);
    if (std::string(c.name) == "the pid now belongs to another process") {
      EXPECT_TRUE(sleeper.alive()) << "nothing is signalled";
    }
  }

  // Nothing to remove is nothing to say.
  log::ScopedCapture capture;
  EXPECT_FALSE(remove_agent_pid_record_if_gone(dir_, 424242));
  EXPECT_FALSE(remove_agent_pid_record_if_gone(temp_.path() / "absent", 424242));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AgentPidRecordTest, PruningKeepsTheLiveTheUnreadableAndWhatIsNoRecord) {
  Sleeper live, ended, reused;
  write_agent_pid_record(dir_, live.pid(), "codex", "codex");
  write_agent_pid_record(dir_, ended.pid(), "codex", "codex");
  ended.end();
  write_record(dir_, reused.pid(), "1");
  tavrin::testing::write_file(dir_ / "77.json", "not json");
  tavrin::testing::write_file(dir_ / "notes.json", "{}");
  tavrin::testing::write_file(dir_ / ".json", "{}");
  tavrin::testing::write_file(dir_ / "78.json.tmp", "{}");

  EXPECT_EQ(prune_gone_agent_pid_records(dir_), 2u);
  EXPECT_TRUE(std::filesystem::exists(record_of(dir_, live.pid())));
  EXPECT_FALSE(std::filesystem::exists(record_of(dir_, ended.pid())));
  EXPECT_FALSE(std::filesystem::exists(record_of(dir_, reused.pid())));
  for (const char* kept : {"77.json", "notes.json", ".json", "78.json.tmp"})
    EXPECT_TRUE(std::filesystem::exists(dir_ / kept)) << kept;
  EXPECT_TRUE(live.alive());
  EXPECT_TRUE(reused.alive());

  log::ScopedCapture capture;
  EXPECT_EQ(prune_gone_agent_pid_records(temp_.path() / "absent"), 0u);
  EXPECT_TRUE(capture.lines().empty());
}

class AgentPidReaderTest : public testing::ReaderTest {};

TEST_F(AgentPidReaderTest, TheRecordGoesWhenTheReaderHasWaitedForItsAgent) {
  // An agent that ends on its own (no stop asked for), and one whose output
  // never reaches the reader's turn because its start is abandoned.
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "ended on its own" : "start abandoned");
    const core::WorkItemFull w = session(core::WorkItemStatus::Running);
    engine::sessions::reader::ReaderServices s = services_for(w);
    s.agent_stdin = spawn_agent("sleep 0.3");
    s.agent_pids_dir = ctx_->agent_pids_dir;
    register_entry(s, s.agent_stdin->pid());
    write_agent_pid_record(ctx_->agent_pids_dir, s.agent_stdin->pid(), "codex", "codex");
    const auto record = record_of(ctx_->agent_pids_dir, s.agent_stdin->pid());
    ASSERT_TRUE(std::filesystem::exists(record));

    auto reader = start_reader(s, released);
    reader->wait_finished();
    EXPECT_FALSE(std::filesystem::exists(record));
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions
