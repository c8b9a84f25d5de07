#include "engine/agent_detection.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "engine/cli_version_probe.hpp"
#include "engine/handshake_cache.hpp"
#include "engine/program_lookup.hpp"
#include "engine/services/harness_update_service.hpp"
#include "engine/tests/support/agent_fixture.hpp"

namespace tavrin::engine {
namespace {

using testing::ScopedEnv;

class AgentDetectionTest : public testing::AgentTest {};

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
  EXPECT_EQ(status->state, services::HarnessUpdateState::Unknown);

  // Codex keeps its own update status.
  link("codex");
  auto codex = detect_agent(*ctx_, "codex", DetectionMode::VersionProbe, false);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->cli_version, "fake-agent 1.2.3");
  EXPECT_FALSE(ctx_->harness_update->status("codex"));
}

TEST_F(AgentDetectionTest, LatestVersionDecidesTheStateOfAProbedVersion) {
  link("claude");
  services::HarnessUpdateStatus cached;
  cached.latest_version = "1.3.0";
  ctx_->harness_update->record_status("claude-code", cached);
  ASSERT_TRUE(detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false));
  EXPECT_EQ(ctx_->harness_update->status("claude-code")->state, services::HarnessUpdateState::Available);
  cached.latest_version = "1.2.3";
  cached.installed_version.reset();
  ctx_->harness_update->record_status("claude-code", cached);
  ASSERT_TRUE(detect_agent(*ctx_, "claude-code", DetectionMode::VersionProbe, false));
  EXPECT_EQ(ctx_->harness_update->status("claude-code")->state, services::HarnessUpdateState::UpToDate);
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

TEST_F(AgentDetectionTest, AFailedSelfHealSaveLeavesTheOverrideConfigured) {
  link("claude");
  const std::string gone = (scratch_ / "gone" / "claude").string();
  save_agents([&](adapters::AgentsFile& f) { f.agents[0].cli_path = gone; });
  const auto before = testing::read_file(paths_.agents_file);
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
  EXPECT_EQ(testing::read_file(paths_.agents_file), before);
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

// The real programs, where they are installed.
TEST(RealAgentDetection, InstalledProgramsAnswerTheirVersion) {
  bool any = false;
  for (const char* name : {"claude", "codex", "gemini"}) {
    auto found = locate_with_which(name);
    if (!found) continue;
    any = true;
    auto version = probe_cli_version(*found);
    ASSERT_TRUE(version) << name << ": " << version.error();
    EXPECT_TRUE(core::extract_semver(*version)) << name << " printed " << *version;
  }
  if (!any) GTEST_SKIP() << "none of claude, codex and gemini is installed";
}

}  // namespace
}  // namespace tavrin::engine
