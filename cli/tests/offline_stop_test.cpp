#include "cli/commands/offline_stop.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "cli/daemon/engine_lock.hpp"
#include "cli/tests/support/engine_fixture.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::FakeEngine;
using testing::TempDir;

const std::string kA = "1a2b3c4d-0000-4000-8000-00000000000a";
const std::string kB = "1a2b3c99-0000-4000-8000-00000000000b";

// A work-item record in the store's form.
std::string record(const std::string& id, const std::string& status) {
  return "schema_version: 2\n"
         "id: " +
         id +
         "\n"
         "name: Fix the build\n"
         "status: " +
         status +
         "\n"
         "working_directory: /work/repo\n"
         "project_id: 44444444-4444-4444-8444-444444444444\n"
         "created_at: 2024-05-01T10:00:00Z\n"
         "archived: false\n"
         "file_changes:\n"
         "  files_changed: 2\n"
         "  additions: 10\n"
         "  deletions: 0\n"
         "kind:\n"
         "  type: interactive\n"
         "  agent_id: claude-code\n"
         "  harness_state:\n"
         "    conversation_id: conv-1\n"
         "    metadata:\n"
         "      note: '123'\n";
}

TEST(OfflineStop, RewritesOnlyTheStatus) {
  TempDir root;
  root.write("work-items/" + kA + ".yaml", record(kA, "running"));
  auto context = CommandContext::begin(root.str());
  auto outcome = offline_stop("1A2B3C4D", context);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->id, kA);
  EXPECT_EQ(outcome->previous_status, "running");
  EXPECT_EQ(outcome->new_status, "stopped");
  auto before = core::parse_yaml(record(kA, "stopped")).value();
  auto after = core::parse_yaml(root.read("work-items/" + kA + ".yaml")).value();
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("kind")->find("harness_state")->find("metadata")->find("note")->kind(),
            core::NodeKind::String);
}

TEST(OfflineStop, AlreadyFinishedSessionsAreLeftAlone) {
  for (std::string status : {"stopped", "completed", "idle"}) {
    TempDir root;
    auto file = root.write("work-items/" + kA + ".yaml", record(kA, status));
    auto context = CommandContext::begin(root.str());
    auto outcome = offline_stop(kA, context);
    ASSERT_FALSE(outcome) << status;
    EXPECT_EQ(outcome.error().code, "storage_error");
    EXPECT_EQ(outcome.error().message,
              "Session 1a2b3c4d is already " + std::string(status == "idle" ? "stopped" : status) + ".");
    EXPECT_EQ(outcome.error().exit_class, 1);
    EXPECT_EQ(root.read("work-items/" + kA + ".yaml"), record(kA, status));
  }
}

TEST(OfflineStop, PrefixMatching) {
  TempDir root;
  root.write("work-items/" + kA + ".yaml", record(kA, "running"));
  root.write("work-items/" + kB + ".yaml", record(kB, "failed"));
  root.write("work-items/other.yml", record("1a2b3c00-0000-4000-8000-000000000000", "running"));
  root.write("work-items/other.YAML", record("1a2b3c01-0000-4000-8000-000000000000", "running"));
  root.write("work-items/broken.yaml", "schema_version: 2\nid: [");
  root.write("work-items/old.yaml", "id: 1a2b3c02-0000-4000-8000-000000000000\nstatus: running\n");
  auto folder = root.path() / "work-items";

  auto ambiguous = find_saved_session(folder, "1a2b3c");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(), "Ambiguous ID prefix '1a2b3c': 2 sessions match. Use a longer prefix.");
  auto blank = find_saved_session(folder, " 1a2b3c4d");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "No session found matching ' 1a2b3c4d'.");
  auto found = find_saved_session(folder, "1A2B3C99");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->id, kB);
  EXPECT_EQ(found->status, "failed");
  // A folder that cannot be listed is named with the reason.
  auto missing = find_saved_session(root.path() / "nowhere", "1a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "read_dir " + (root.path() / "nowhere").string() + ": No such file or directory (os error 2)");
  auto not_a_folder = find_saved_session(root.path() / "work-items" / (kA + ".yaml"), "1a");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "read_dir " + (root.path() / "work-items" / (kA + ".yaml")).string() +
                                      ": Not a directory (os error 20)");
}

TEST(OfflineStop, RefusedWhileAnEngineMightRun) {
  struct Case {
    const char* name;
    std::function<void(TempDir&, FakeEngine&)> setup;
    std::string message_start;
  };
  const std::string inconclusive = "Offline recovery refused because runtime state is inconclusive: ";
  const Case cases[] = {
      {"reachable", [](TempDir& r, FakeEngine& e) { e.publish(r.path()); },
       "Offline recovery refused because a listener is reachable. Shut down the runtime and independently "
       "ensure "
       "no orphaned agent remains before using --offline."},
      {"empty credential", [](TempDir& r, FakeEngine& e) { e.publish(r.path(), " "); },
       inconclusive + "runtime authentication error: operator credential is empty. Shut down"},
      {"foreign listener",
       [](TempDir& r, FakeEngine& e) {
         e.set_health(FakeEngine::Reply{200, "{}", {}});
         e.publish(r.path());
       },
       inconclusive + "the loopback listener is not a compatible Tavrin engine. Shut down"},
      {"credential only", [](TempDir& r, FakeEngine&) { r.write("mcp-auth", "x"); },
       inconclusive + "runtime discovery error: "},
  };
  for (const auto& c : cases) {
    TempDir root;
    FakeEngine engine;
    root.write("work-items/" + kA + ".yaml", record(kA, "running"));
    c.setup(root, engine);
    auto context = CommandContext::begin(root.str());
    auto outcome = offline_stop(kA, context);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().code, "offline_recovery_refused") << c.name;
    EXPECT_TRUE(outcome.error().message.starts_with(c.message_start)) << outcome.error().message;
    EXPECT_EQ(outcome.error().exit_class, 1);
    EXPECT_EQ(root.read("work-items/" + kA + ".yaml"), record(kA, "running")) << c.name;
  }
}

TEST(OfflineStop, ALeftoverPortThatRefusesCountsAsStopped) {
  TempDir root;
  root.write("work-items/" + kA + ".yaml", record(kA, "waiting"));
  {
    FakeEngine gone;
    gone.publish(root.path());
  }
  auto context = CommandContext::begin(root.str());
  auto outcome = offline_stop(kA.substr(0, 8), context);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->previous_status, "waiting");
}

// Another process holding the engine lock of a root, as a running engine
// does, until it is released. The child takes the lock with plain system
// calls (nothing that allocates after the fork) and names itself in the file.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& root) {
    const std::string path = daemon::EngineLock::path_for(root).string();
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      char pid[16];
      const int n = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
      if (locked) (void)!::pwrite(fd, pid, static_cast<std::size_t>(n), 0);
      const char byte = locked ? '1' : '0';
      (void)!::write(ready[1], &byte, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1') << "the child could not take the lock";
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(OfflineStop, RefusedWhileAnEngineHoldsTheLockWhateverTheRuntimeFilesSay) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> runtime_files;
  };
  const Case cases[] = {
      {"no runtime files", [](TempDir&) {}},
      {"a port that refuses connections",
       [](TempDir& r) {
         FakeEngine gone;
         gone.publish(r.path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    root.write("work-items/" + kA + ".yaml", record(kA, "running"));
    c.runtime_files(root);
    LockHolder engine(root.path());
    auto context = CommandContext::begin(root.str());

    auto outcome = offline_stop(kA, context);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "offline_recovery_refused");
    EXPECT_EQ(outcome.error().message,
              "Offline recovery refused because an engine is running on " + root.str() + " (pid " +
                  std::to_string(engine.pid()) +
                  "). Shut down the runtime and independently ensure no orphaned agent "
                  "remains before using --offline.");
    EXPECT_EQ(outcome.error().exit_class, 1);
    EXPECT_EQ(root.read("work-items/" + kA + ".yaml"), record(kA, "running"));

    // Once the engine is gone the same command goes through.
    engine.release();
    auto after = offline_stop(kA, context);
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->previous_status, "running");
  }
}

TEST(OfflineStop, AMissingDataRootHasNoEngineAndNoSession) {
  TempDir dir;
  auto context = CommandContext::begin((dir.path() / "absent").string());
  auto outcome = offline_stop(kA, context);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "storage_error");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

}  // namespace
}  // namespace tavrin::cli::commands
