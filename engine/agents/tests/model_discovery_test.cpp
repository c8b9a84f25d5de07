#include "engine/agents/model_discovery.hpp"

#include <gtest/gtest.h>

#include "adapters/thin_adapter.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "engine/agents/mode_taxonomy_cache.hpp"
#include "engine/testing/agent_fixture.hpp"

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;

class ListingAdapter : public adapters::ThinAdapter {
 public:
  std::string id() const override { return "codex"; }
  std::string display_name() const override { return "Codex"; }
  Result<adapters::AgentDetection, adapters::AdapterError> detect() override {
    return unexpected(not_available("detect"));
  }
  std::vector<std::string> permission_modes() const override { return {}; }
  bool is_bypass_mode(std::string_view) const override { return false; }
  Result<std::optional<std::vector<adapters::ModelOption>>, adapters::AdapterError> list_models_cli()
      override {
    ++calls;
    return answer;
  }
  Result<std::optional<std::vector<adapters::ModelOption>>, adapters::AdapterError> answer =
      std::optional<std::vector<adapters::ModelOption>>{};
  int calls = 0;
};

class ModelDiscoveryTest : public testing::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The registers live as long as the test program: start without marks.
    note_model_discovery("codex", false);
    note_mode_discovery("codex", true);
    link("codex");
    steps_.create_adapter = [this](std::string_view, const std::string&)
        -> Result<std::shared_ptr<adapters::AgentAdapter>, std::string> { return adapter_; };
    steps_.seed_via_handshake = [this](AppContext&, std::string_view, adapters::AgentAdapter&) {
      ++handshakes_;
      if (handshake_modes_) {
        tavrin::testing::write_file(modes_file_, core::write_json(*handshake_modes_));
      }
      return handshake_models_;
    };
    steps_.now = [this] { return now_; };
  }

  std::shared_ptr<ListingAdapter> adapter_ = std::make_shared<ListingAdapter>();
  DiscoverySteps steps_;
  int handshakes_ = 0;
  std::vector<adapters::ModelOption> handshake_models_;
  std::optional<adapters::AgentModes> handshake_modes_;
  std::chrono::steady_clock::time_point now_{1h};
  std::filesystem::path modes_file_ = paths_.root / "cache" / "codex-modes.json";
};

const std::vector<adapters::ModelOption> kModels = {{"gpt-5", "GPT-5", std::nullopt}, {"o4", "o4", "fast"}};

TEST_F(ModelDiscoveryTest, ACachedListAnswersAtOnceUnlessForced) {
  write_models_cache("codex", kModels);
  EXPECT_EQ(discover_and_cache_models(*ctx_, "codex", false, steps_), kModels);
  EXPECT_EQ(adapter_->calls, 0);
  // Forced: discovery runs, fails, and the cached list still comes back.
  adapter_->answer = unexpected(adapters::AdapterError::protocol("boom"));
  log::ScopedCapture capture;
  EXPECT_EQ(discover_and_cache_models(*ctx_, "codex", true, steps_), kModels);
  EXPECT_EQ(adapter_->calls, 1);
  EXPECT_EQ(handshakes_, 1);
  EXPECT_TRUE(capture.contains(
      log::Level::Warn, "discover_and_cache_models: list_models_cli 'codex' failed: Protocol error: boom"));
}

TEST_F(ModelDiscoveryTest, AListedModelSetIsCached) {
  adapter_->answer = std::optional(kModels);
  EXPECT_EQ(discover_and_cache_models(*ctx_, "codex", false, steps_), kModels);
  EXPECT_EQ(read_models_cache("codex"), kModels);
  EXPECT_EQ(handshakes_, 0);
}

TEST_F(ModelDiscoveryTest, AFruitlessDiscoveryIsNotRepeatedForSixtySeconds) {
  adapter_->answer = std::optional(std::vector<adapters::ModelOption>{});
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "codex", false, steps_).empty());
  EXPECT_EQ(handshakes_, 0);  // an empty list does not fall back to the handshake
  // The mark is the model list cache's own, seen by every caller.
  EXPECT_TRUE(model_discovery_cooling_down("codex", now_ + 59s));
  EXPECT_FALSE(model_discovery_cooling_down("codex", now_ + 60s));
  now_ += 59s;
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "codex", false, steps_).empty());
  EXPECT_EQ(adapter_->calls, 1);
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "codex", true, steps_).empty());
  EXPECT_EQ(adapter_->calls, 2);
  now_ += 60s;
  adapter_->answer = std::optional<std::vector<adapters::ModelOption>>{};
  handshake_models_ = kModels;
  EXPECT_EQ(discover_and_cache_models(*ctx_, "codex", false, steps_), kModels);
  EXPECT_EQ(handshakes_, 1);
  EXPECT_FALSE(model_discovery_cooling_down("codex", now_));
}

TEST_F(ModelDiscoveryTest, DetectionFailuresLeaveNoAttempt) {
  log::ScopedCapture capture;
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "nobody", false, steps_).empty());
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "nobody", false, steps_).empty());
  std::size_t failures = 0;
  for (const auto& line : capture.lines()) {
    if (line.message == "discover_and_cache_models: detect 'nobody' failed: Agent not found: nobody")
      ++failures;
  }
  EXPECT_EQ(failures, 2u);
  EXPECT_TRUE(discover_and_cache_models(*ctx_, "gemini", false, steps_).empty());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "discover_and_cache_models: no CLI path for 'gemini'"));
}

TEST_F(ModelDiscoveryTest, ModesComeFromTheCacheOrAHandshake) {
  tavrin::testing::write_file(modes_file_, R"({"current_id":"x","available":[]})");
  EXPECT_FALSE(discover_and_cache_modes(*ctx_, "codex", steps_));
  EXPECT_EQ(handshakes_, 1);
  now_ += 30s;
  EXPECT_FALSE(discover_and_cache_modes(*ctx_, "codex", steps_));
  EXPECT_EQ(handshakes_, 1);
  now_ += 30s;
  handshake_modes_ = adapters::AgentModes{"default", {{"default", "Default", std::nullopt}}};
  auto modes = discover_and_cache_modes(*ctx_, "codex", steps_);
  ASSERT_TRUE(modes);
  EXPECT_EQ(*modes, *handshake_modes_);
  EXPECT_EQ(discover_and_cache_modes(*ctx_, "codex", steps_), handshake_modes_);
  EXPECT_EQ(handshakes_, 2);
}

}  // namespace
}  // namespace tavrin::engine::agents
