#include "cli/commands/offline_stop.hpp"

#include <gtest/gtest.h>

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
  auto missing = find_saved_session(root.path() / "nowhere", "1a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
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

}  // namespace
}  // namespace tavrin::cli::commands
