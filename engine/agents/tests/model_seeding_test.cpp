// Model seeding by a short handshake with the agent's own program: scripted
// `claude` programs that answer the opening exchange, answer it without
// models, break it, or are missing.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "adapters/claude/claude_adapter.hpp"
#include "core/log.hpp"
#include "engine/agents/model_discovery.hpp"
#include "engine/agents/model_list_cache.hpp"
#include "engine/harnesses/harness_secret_store.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

// Keeps its pid and the stored key it was given, then plays its part.
constexpr std::string_view kPrologue = R"sh(#!/bin/sh
echo $$ > "$SEED_DIR/$1.pid"
printf '%s' "${SEED_KEY-unset}" > "$SEED_DIR/$1.key"
)sh";

constexpr std::string_view kAnswersWithModels = R"sh(read line
id=$(printf '%s' "$line" | sed -n 's/.*"request_id":"\([^"]*\)".*/\1/p')
printf '{"type":"system","subtype":"init","session_id":"s"}\n'
printf '{"type":"control_response","response":{"request_id":"%s","subtype":"success","response":{"models":[{"value":"m1","displayName":"Model One"},{"value":"m2"}]}}}\n' "$id"
exec sleep 30
)sh";

constexpr std::string_view kAnswersWithoutModels = R"sh(read line
id=$(printf '%s' "$line" | sed -n 's/.*"request_id":"\([^"]*\)".*/\1/p')
printf '{"type":"control_response","response":{"request_id":"%s","response":{"commands":[]}}}\n' "$id"
exec sleep 30
)sh";

constexpr std::string_view kBreaksTheExchange = R"sh(printf '\377\376\n'
exec sleep 30
)sh";

class ModelSeedingTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    // A key is stored for a registered harness and for an id that is none.
    std::ofstream(ctx_->harness_secrets->path())
        << R"({"claude-code":{"env_key":"SEED_KEY","value":"k-123"},)"
        << R"("seed-empty":{"env_key":"SEED_KEY","value":"never"}})";
  }

  // `claude` for one case: the script named after the agent id.
  std::string program(const std::string& agent_id, std::string_view body) {
    const auto path = dir_ / (agent_id + ".sh");
    std::ofstream(path) << kPrologue << body;
    ::chmod(path.c_str(), 0755);
    // The adapter passes its own arguments, so a wrapper names the case.
    const auto wrapper = dir_ / agent_id;
    std::ofstream(wrapper) << "#!/bin/sh\nexec \"" << path.string() << "\" " << agent_id << "\n";
    ::chmod(wrapper.c_str(), 0755);
    return wrapper.string();
  }

  std::vector<adapters::ModelOption> seed(const std::string& agent_id, const std::string& program_path) {
    adapters::claude::ClaudeAdapter adapter(program_path, dir_.path() / "config", {});
    return seed_models_via_handshake(*ctx_, agent_id, adapter);
  }

  std::filesystem::path cache_file(const std::string& name) const { return paths_.root / "cache" / name; }

  std::optional<std::string> read(const std::string& name) {
    std::ifstream in(dir_ / name);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The program of a case is gone (killed and reaped), not left running.
  bool gone(const std::string& agent_id) {
    auto pid = read(agent_id + ".pid");
    if (!pid) return false;
    return ::kill(std::stoi(*pid), 0) != 0 && errno == ESRCH;
  }

  TempDir dir_{"tavrin-seeding"};
  ScopedEnv seed_dir_{"SEED_DIR", dir_.path().string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
};

TEST_F(ModelSeedingTest, TheReportedModelsAreCachedAndTheProgramStopped) {
  const auto models = seed("claude-code", program("claude-code", kAnswersWithModels));
  EXPECT_EQ(models, (std::vector<adapters::ModelOption>{{"m1", "Model One", std::nullopt},
                                                        {"m2", "m2", std::nullopt}}));
  EXPECT_EQ(read_models_cache("claude-code"), models);
  // Claude Code reports no modes: only the models cache is written.
  EXPECT_FALSE(std::filesystem::exists(cache_file("claude-code-modes.json")));
  EXPECT_EQ(read("claude-code.key"), "k-123");
  EXPECT_TRUE(gone("claude-code"));
}

TEST_F(ModelSeedingTest, NoModelsKeepsTheStoredListAndAnUnknownAgentGetsNoKey) {
  const std::vector<adapters::ModelOption> stored = {{"kept", "Kept", "from an earlier discovery"}};
  write_models_cache("seed-empty", stored);
  const auto file = cache_file("seed-empty-models.json");
  const std::string before = tavrin::testing::read_file(file);

  EXPECT_TRUE(seed("seed-empty", program("seed-empty", kAnswersWithoutModels)).empty());
  EXPECT_EQ(tavrin::testing::read_file(file), before);
  EXPECT_EQ(read_models_cache("seed-empty"), stored);
  // Not a registered harness: launched all the same, without its stored key.
  EXPECT_EQ(read("seed-empty.key"), "unset");
  EXPECT_TRUE(gone("seed-empty"));
}

TEST_F(ModelSeedingTest, AFailedLaunchOrHandshakeWritesNothing) {
  log::ScopedCapture capture;
  EXPECT_TRUE(seed("seed-broken", program("seed-broken", kBreaksTheExchange)).empty());
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "seed_models_via_handshake: handshake 'seed-broken' failed: "));
  EXPECT_FALSE(std::filesystem::exists(cache_file("seed-broken-models.json")));
  EXPECT_TRUE(gone("seed-broken"));

  EXPECT_TRUE(seed("seed-missing", (dir_.path() / "no-such-program").string()).empty());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "seed_models_via_handshake: spawn 'seed-missing' failed: "));
  EXPECT_FALSE(std::filesystem::exists(cache_file("seed-missing-models.json")));
}

}  // namespace
}  // namespace tavrin::engine::agents
