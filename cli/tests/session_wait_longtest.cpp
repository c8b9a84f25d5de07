// The 30-second cap of one status read, which needs a real half minute.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/session_wait.hpp"
#include "cli/tests/support/engine_fixture.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeEngine;

TEST(SessionWaitLong, AReadThatHangsOnItsOwnCap) {
  EngineFixture f;
  auto client = f.client();
  auto hung = FakeEngine::data({{"status", "running"}});
  hung.delay = 40s;
  f.engine.on("/assistant/sessions/status", hung);
  auto progress = WaitProgress::create(std::nullopt);
  auto started = std::chrono::steady_clock::now();
  auto id = *core::Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
  auto result = wait_for_session(started + 45s, client, *progress, id, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "status request timed out after 30 s");
  EXPECT_EQ(result.error().exit_class, 6);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 30s);
  EXPECT_LT(took, 33s);
}

}  // namespace
}  // namespace tavrin::cli::commands
