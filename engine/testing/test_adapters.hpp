#pragma once

// Agent adapters for launch tests, driving the fake agent programs of
// tests/fixtures as real child processes: one over the Agent Client Protocol
// (MCP servers handed over in `session/new`), one over stream-json lines
// (MCP servers through the per-launch `--mcp-config` file). They are
// registered as dynamic harnesses `test-acp` and `test-stream-json`.

#include <string_view>

#include "adapters/registry.hpp"

namespace tavrin::engine::testing {

/// How the test adapters behave; shared by every instance.
struct TestAdapterOptions {
  /// `send_turn` fails without writing anything.
  bool fail_send = false;
};
TestAdapterOptions& test_adapter_options();

inline constexpr std::string_view kTestAcpHarness = "test-acp";
inline constexpr std::string_view kTestStreamJsonHarness = "test-stream-json";

/// Registers both test harnesses (their programs are the fixtures) and a
/// harness `test-missing` whose program does not exist in `registry`, for
/// its lifetime.
class TestHarnesses {
 public:
  explicit TestHarnesses(adapters::HarnessRegistry& registry);
  ~TestHarnesses();
  TestHarnesses(const TestHarnesses&) = delete;
  TestHarnesses& operator=(const TestHarnesses&) = delete;

 private:
  adapters::HarnessRegistry& registry_;
};

}  // namespace tavrin::engine::testing
