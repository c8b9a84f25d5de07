#include "engine/agents/agent_detection.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/agents/canonical_agent_list.hpp"
#include "engine/agents/cli_version_probe.hpp"
#include "engine/agents/handshake_cache.hpp"
#include "engine/agents/program_lookup.hpp"
#include "engine/harnesses/harness_update_service.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;
using tavrin::testing::ScopedEnv;

class AgentDetectionTest : public testing::AgentTest {};

// The probe's real bounds shortened, so a hung program costs a fraction of a second.
const DetectionBounds kShortBounds{{300ms, 500ms}, 2s};

TEST_F(AgentDetectionTest, VersionProbeFindsTheProgramAndFeedsTheUpdateStatus) {
  const auto claude = link("claude");
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success && result->cli_found);
  EXPECT_EQ(result->message, "claude CLI found and accessible");
  EXPECT_EQ(result->cli_version, "fake-agent 1.2.3");
  EXPECT_EQ(result->cli_path, claude.string());
  EXPECT_EQ(result->cli_binary, "claude");
  auto status = ctx_->harness_update->status("claude-code");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->installed_version, "1.2.3");
  EXPECT_EQ(status->state, engine::harnesses::HarnessUpdateState::Unknown);

  // Codex keeps its own update status.
  link("codex");
  auto codex = detect_agent(*ctx_, "codex", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->cli_version, "fake-agent 1.2.3");
  EXPECT_FALSE(ctx_->harness_update->status("codex"));
}

TEST_F(AgentDetectionTest, LatestVersionDecidesTheStateOfAProbedVersion) {
  link("claude");
  engine::harnesses::HarnessUpdateStatus cached;
  cached.latest_version = "1.3.0";
  ctx_->harness_update->record_status("claude-code", cached);
  ASSERT_TRUE(detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false));
  EXPECT_EQ(ctx_->harness_update->status("claude-code")->state,
            engine::harnesses::HarnessUpdateState::Available);
  cached.latest_version = "1.2.3";
  cached.installed_version.reset();
  ctx_->harness_update->record_status("claude-code", cached);
  ASSERT_TRUE(detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false));
  EXPECT_EQ(ctx_->harness_update->status("claude-code")->state,
            engine::harnesses::HarnessUpdateState::UpToDate);
}

TEST_F(AgentDetectionTest, FailingProbeIsLenientOrStrict) {
  link("claude");
  ScopedEnv mode("FAKE_AGENT_MODE", "fail");
  auto lenient = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(lenient->success);
  EXPECT_FALSE(lenient->cli_version);
  auto strict = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "CLI version probe exited unsuccessfully");
}

TEST_F(AgentDetectionTest, HungOrLingeringProgramsAreFoundWithoutAVersionOrFailStrictly) {
  const auto claude = link("claude");
  struct Case {
    std::string mode;
    std::string strict_error;
  };
  const std::vector<Case> cases = {
      {"sleep", "CLI version probe timed out"},
      {"grandchild", "CLI version stdout pipe remained open after child exit"},
  };
  // A sleep length no other process uses, to find a left-over child by its arguments.
  const std::string seconds = "27." + std::to_string(::getpid());
  ScopedEnv sleep_for("FAKE_AGENT_SLEEP", seconds);
  for (const auto& c : cases) {
    ScopedEnv mode("FAKE_AGENT_MODE", c.mode);
    const auto start = std::chrono::steady_clock::now();
    auto lenient = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false, kShortBounds);
    ASSERT_TRUE(lenient) << c.mode << ": " << lenient.error();
    EXPECT_TRUE(lenient->success && lenient->cli_found) << c.mode;
    EXPECT_EQ(lenient->message, "claude CLI found and accessible") << c.mode;
    EXPECT_EQ(lenient->cli_path, claude.string()) << c.mode;
    EXPECT_FALSE(lenient->cli_version) << c.mode;

    auto strict = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, true, kShortBounds);
    ASSERT_FALSE(strict) << c.mode;
    EXPECT_EQ(strict.error(), c.strict_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.mode;
    // The timed-out child was killed and reaped: nothing of it runs on.
    EXPECT_FALSE(tavrin::testing::process_running_with_args({"sleep", seconds})) << c.mode;
  }
  // Nothing was learnt about the installed version.
  EXPECT_FALSE(ctx_->harness_update->status("claude-code"));
}

TEST_F(AgentDetectionTest, TheProbeNeverReadsOurStandardInput) {
  link("claude");
  ScopedEnv mode("FAKE_AGENT_MODE", "stdin-version");
  // Our standard input holds a line while the detection runs.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ours\n", 5), 5);
  ::close(fds[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, true);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->cli_version, "fake-agent 1.2.3");
}

TEST_F(AgentDetectionTest, LocateOnlyNeverStartsTheProgram) {
  const auto custom = scratch_ / "not-runnable";
  std::ofstream(custom) << "text";
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = custom.string(); });
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::LocateOnly, false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->cli_path, custom.string());
  EXPECT_FALSE(result->cli_version);
  link("codex");
  ASSERT_TRUE(detect_agent(*ctx_, "codex", DetectionMode::LocateOnly, false));
  EXPECT_EQ(starts(), 0u);
}

TEST_F(AgentDetectionTest, ADeletedSavedPathIsBypassedAndCleared) {
  const auto claude = link("claude");
  const std::string gone = (scratch_ / "gone" / "claude").string();
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = gone; });
  const auto revision = ctx_->agents_revision->load();
  ASSERT_TRUE(log::init({.filter = "info"}));
  log::ScopedCapture capture;
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "claude CLI found on PATH after bypassing the missing saved custom path (" +
                                 gone + "). The stale override was cleared.");
  EXPECT_TRUE(result->stale_override_cleared);
  EXPECT_EQ(result->cli_version, "fake-agent 1.2.3");
  EXPECT_EQ(result->cli_path, claude.string());
  EXPECT_FALSE(agents().agents[0].cli_path);
  EXPECT_EQ(ctx_->agents_revision->load(), revision + 1);
  EXPECT_EQ(sent_events(), std::vector<std::string>{"agents-updated"});
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "agent_detect: cleared dangling cli_path override for claude-code: " + gone));
}

TEST_F(AgentDetectionTest, ASavedPathThatReappearsBeforeTheSelfHealStaysConfigured) {
  link("claude");
  const std::string gone = (scratch_ / "claude-custom").string();
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = gone; });
  const auto revision = ctx_->agents_revision->load();
  // The probe itself brings the saved path back, between the lookup and the self-heal.
  ScopedEnv touch("FAKE_AGENT_TOUCH", gone);
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "claude CLI found on PATH after bypassing the missing saved custom path (" +
                                 gone + "). The stale override remains configured.");
  EXPECT_FALSE(result->stale_override_cleared);
  EXPECT_EQ(agents().agents[0].cli_path, gone);
  EXPECT_EQ(ctx_->agents_revision->load(), revision);
  EXPECT_TRUE(sent_events().empty());
}

TEST_F(AgentDetectionTest, AFailedSelfHealSaveLeavesTheOverrideConfigured) {
  link("claude");
  const std::string gone = (scratch_ / "gone" / "claude").string();
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = gone; });
  const auto before = tavrin::testing::read_file(paths_.agents_file);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  log::ScopedCapture capture;
  // Only the save runs under the small limit: the probe writes nothing.
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::LocateOnly, false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->message.ends_with(" The stale override remains configured.")) << result->message;
  EXPECT_FALSE(result->stale_override_cleared);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "agent_detect: self-heal for claude-code could not save agents.yaml"));
  EXPECT_EQ(tavrin::testing::read_file(paths_.agents_file), before);
}

TEST_F(AgentDetectionTest, NoProgramAnywhere) {
  const std::string gone = (scratch_ / "gone" / "x").string();
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = gone; });
  auto result = detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "claude CLI not found on host. Install it and ensure it's in PATH.");
  EXPECT_FALSE(result->success || result->cli_found || result->stale_override_cleared);
  EXPECT_EQ(agents().agents[0].cli_path, gone);

  register_acp("acp-nowhere", "acp-nowhere-bin", {});
  save_agents(
      [&](adapters::AgentsFile& f) { adapters::find_agent_entry(f.agents, "acp-nowhere")->cli_path = gone; });
  auto acp = detect_agent(*ctx_, "acp-nowhere", DetectionMode::LocateOnly, false);
  ASSERT_TRUE(acp);
  EXPECT_EQ(acp->message, "Custom cli_path does not exist: " + gone);
  EXPECT_FALSE(acp->success || acp->cli_found);
}

TEST_F(AgentDetectionTest, UnknownIdsAndDefaultEntries) {
  save_agents([](adapters::AgentsFile& f) {
    adapters::AgentConfig stray = f.agents[0];
    stray.id = "stray";
    f.agents = {stray};
  });
  EXPECT_EQ(detect_agent(*ctx_, "stray", DetectionMode::LocateOnly, false).error(), "Unknown agent: stray");
  EXPECT_EQ(detect_agent(*ctx_, "nobody", DetectionMode::LocateOnly, false).error(),
            "Agent not found: nobody");
  // gemini is not in the file: its default entry stands in.
  link("gemini");
  auto gemini = detect_agent(*ctx_, "gemini", DetectionMode::LocateOnly, false);
  ASSERT_TRUE(gemini);
  EXPECT_TRUE(gemini->success);
}

TEST_F(AgentDetectionTest, HandshakesAreCachedForTheAgentAndPath) {
  const auto program = link("fake-acp");
  register_acp("acp-cached", "fake-acp", {{"FAKE_AGENT_MODE", "acp"}});
  log::ScopedCapture capture;
  auto first = detect_agent(*ctx_, "acp-cached", DetectionMode::Handshake, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->success);
  EXPECT_EQ(first->cli_path, program.string());
  EXPECT_FALSE(first->cli_version);
  auto second = detect_agent(*ctx_, "acp-cached", DetectionMode::Handshake, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(starts(), 1u);

  // Other modes only locate.
  ASSERT_TRUE(detect_agent(*ctx_, "acp-cached", DetectionMode::VersionProbe, false));
  EXPECT_EQ(starts(), 1u);

  // A program that is gone drops the entry, and the lookup runs afresh.
  std::filesystem::remove(program);
  auto gone = detect_agent(*ctx_, "acp-cached", DetectionMode::Handshake, false);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->success);
  EXPECT_EQ(gone->message, "fake-acp CLI not found on host. Install it and ensure it's in PATH.");
}

TEST_F(AgentDetectionTest, AHandshakeStaysFreshForThreeHundredSecondsUntilTheAgentChanges) {
  link("fake-acp");
  register_acp("acp-fresh", "fake-acp", {{"FAKE_AGENT_MODE", "acp"}});
  std::chrono::steady_clock::time_point now{1h};
  ctx_->handshake_cache = std::make_shared<HandshakeCache>([&] { return now; });
  log::ScopedCapture capture;
  auto handshake = [&] {
    auto result = detect_agent(*ctx_, "acp-fresh", DetectionMode::Handshake, false);
    EXPECT_TRUE(result && result->success) << (result ? result->message : result.error());
  };
  handshake();
  now += 300s;
  handshake();
  EXPECT_EQ(starts(), 1u);
  now += 1ms;
  handshake();
  EXPECT_EQ(starts(), 2u);
  handshake();
  EXPECT_EQ(starts(), 2u);

  // A change of the agent's entry drops its cached handshakes.
  announce_agents_changed(*ctx_, agents().agents, "acp-fresh", ctx_->agents_file_lock->lock());
  handshake();
  EXPECT_EQ(starts(), 3u);
}

TEST_F(AgentDetectionTest, AHungHandshakeEndsAtItsLimit) {
  const auto program = link("fake-acp-silent");
  register_acp("acp-silent", "fake-acp-silent", {{"FAKE_AGENT_MODE", "acp-silent"}});
  log::ScopedCapture capture;
  const auto start = std::chrono::steady_clock::now();
  auto result = detect_agent(*ctx_, "acp-silent", DetectionMode::Handshake, false, {{}, 300ms});
  ASSERT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->cli_found);
  EXPECT_TRUE(result->message.starts_with("fake-acp-silent ACP handshake failed: ")) << result->message;
  EXPECT_EQ(result->cli_path, program.string());
  EXPECT_EQ(ctx_->handshake_cache->size(), 0u);
}

TEST_F(AgentDetectionTest, FailedHandshakesAreReportedAndNeverCached) {
  const auto program = link("fake-acp-bad");
  register_acp("acp-bad", "fake-acp-bad", {{"FAKE_AGENT_MODE", "acp-error"}});
  log::ScopedCapture capture;
  for (int i = 0; i < 2; ++i) {
    auto result = detect_agent(*ctx_, "acp-bad", DetectionMode::Handshake, false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->cli_found);
    EXPECT_EQ(result->message,
              "fake-acp-bad ACP handshake failed: agent returned JSON-RPC error: not today (-32603)");
    EXPECT_EQ(result->cli_path, program.string());
  }
  EXPECT_EQ(starts(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "ACP handshake failed for agent acp-bad (fake-acp-bad): "));
}

TEST_F(AgentDetectionTest, SelfHealInHandshakeModeCachesTheFinalResult) {
  const auto managed = link("managed-acp");
  register_acp("acp-managed", "managed-acp", {{"FAKE_AGENT_MODE", "acp"}}, managed.string());
  const std::string gone = (scratch_ / "gone" / "acp").string();
  save_agents(
      [&](adapters::AgentsFile& f) { adapters::find_agent_entry(f.agents, "acp-managed")->cli_path = gone; });
  log::ScopedCapture capture;
  auto first = detect_agent(*ctx_, "acp-managed", DetectionMode::Handshake, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->message,
            "managed-acp CLI found at its managed install location after bypassing the missing saved custom "
            "path (" +
                gone + "). The stale override was cleared.");
  EXPECT_TRUE(first->stale_override_cleared);
  auto second = detect_agent(*ctx_, "acp-managed", DetectionMode::Handshake, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(starts(), 1u);
}

TEST(DisplayBinary, PackageRunnersNameNothing) {
  adapters::HarnessDescriptor d;
  d.cli_binary = "npx";
  EXPECT_EQ(harness_display_binary(d), "npx");
  d.is_dynamic = true;
  EXPECT_FALSE(harness_display_binary(d));
  d.resolved_cli_binary = "/opt/tools/NPX.CMD";
  EXPECT_FALSE(harness_display_binary(d));
  d.resolved_cli_binary = "/opt/agents/opencode";
  EXPECT_EQ(harness_display_binary(d), "opencode");
  EXPECT_TRUE(version_is_newer("1.10.0", "1.9.0"));
  EXPECT_FALSE(version_is_newer("1.2.3", "1.2.3"));
  EXPECT_TRUE(version_is_newer("latest", "1.2.3"));
}

// The real programs, where they are installed (on the real PATH); skipped otherwise.
class RealAgentDetection : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }
};

TEST_F(RealAgentDetection, InstalledProgramsAreDetectedWithTheirVersion) {
  bool any = false;
  for (const auto& [id, name] :
       {std::pair{"claude-code", "claude"}, {"codex", "codex"}, {"gemini", "gemini"}}) {
    auto found = locate_with_which(name);
    if (!found) continue;
    any = true;
    auto located = detect_agent(*ctx_, id, DetectionMode::LocateOnly, false);
    ASSERT_TRUE(located) << id << ": " << located.error();
    EXPECT_TRUE(located->success) << located->message;
    EXPECT_EQ(located->cli_path, *found);
    EXPECT_FALSE(located->cli_version);

    auto probed = detect_agent(*ctx_, id, DetectionMode::VersionProbe, false);
    ASSERT_TRUE(probed) << id << ": " << probed.error();
    EXPECT_TRUE(probed->success && probed->cli_found) << probed->message;
    EXPECT_EQ(probed->cli_binary, name);
    // A program that cannot answer here is still found, only without a version.
    if (probed->cli_version) {
      EXPECT_TRUE(core::extract_semver(*probed->cli_version)) << name << " printed " << *probed->cli_version;
    }
  }
  if (!any) GTEST_SKIP() << "none of claude, codex and gemini is installed";
}

}  // namespace
}  // namespace tavrin::engine::agents
