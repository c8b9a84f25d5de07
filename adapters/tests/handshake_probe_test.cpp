#include "adapters/acp/handshake_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/fake_agent.hpp"

namespace tavrin::adapters::acp {
namespace {

using namespace std::chrono_literals;
using tavrin::testing::fake_agent;

Result<core::JsonValue, std::string> handshake(std::string mode, std::chrono::milliseconds limit = 5000ms) {
  return run_acp_handshake_probe(limit, fake_agent().string(), {"--acp"},
                                 {{"FAKE_AGENT_MODE", std::move(mode)}});
}

TEST(AcpHandshakeProbe, ReadsTheInitializeReplyPastNoise) {
  auto result = handshake("acp");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)->at("protocolVersion"), 1);
}

TEST(AcpHandshakeProbe, FailuresNameTheirCause) {
  auto error = handshake("acp-error");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "agent returned JSON-RPC error: not today (-32603)");

  auto eof = handshake("acp-eof");
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), "EOF while waiting for JSON-RPC response");

  // A program that exits without reading fails either at the write or at the
  // read, whichever the race gives; both name their cause.
  auto gone = handshake("version");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error() == "EOF while waiting for JSON-RPC response" ||
              gone.error().starts_with("failed to write initialize request: Broken pipe"))
      << gone.error();

  const auto start = std::chrono::steady_clock::now();
  auto silent = handshake("acp-silent", 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "initialize handshake timed out after 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto spawn = run_acp_handshake_probe(1s, "/nonexistent/agent", {}, {});
  ASSERT_FALSE(spawn);
  EXPECT_TRUE(spawn.error().starts_with("Failed to spawn ACP agent: ")) << spawn.error();
}

}  // namespace
}  // namespace tavrin::adapters::acp
