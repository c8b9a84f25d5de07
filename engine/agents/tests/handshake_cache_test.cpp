#include "engine/agents/handshake_cache.hpp"

#include <gtest/gtest.h>

namespace tavrin::engine::agents {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  HandshakeCache::Clock fn() {
    return [this] { return now; };
  }
};

AgentDetectResult found(std::string message) {
  AgentDetectResult r;
  r.message = std::move(message);
  r.success = r.cli_found = true;
  return r;
}

TEST(HandshakeCache, FreshForExactlyThreeHundredSecondsAndStaleEntriesStay) {
  FakeClock clock;
  HandshakeCache cache(clock.fn());
  cache.insert("opencode", "/opt/oc", found("one"));
  clock.now += 300s;
  ASSERT_TRUE(cache.get_fresh("opencode", "/opt/oc"));
  EXPECT_EQ(cache.get_fresh("opencode", "/opt/oc")->message, "one");
  clock.now += 1ms;
  EXPECT_FALSE(cache.get_fresh("opencode", "/opt/oc"));
  EXPECT_EQ(cache.size(), 1u);

  // Inserting again replaces the result and restarts the time.
  cache.insert("opencode", "/opt/oc", found("two"));
  clock.now += 200s;
  EXPECT_EQ(cache.get_fresh("opencode", "/opt/oc")->message, "two");
  EXPECT_EQ(cache.size(), 1u);
}

TEST(HandshakeCache, PathsCompareByComponents) {
  HandshakeCache cache;
  cache.insert("a", "/opt//bin/agent/", found("x"));
  EXPECT_TRUE(cache.get_fresh("a", "/opt/bin/agent"));
  EXPECT_TRUE(cache.get_fresh("a", "/opt/./bin/agent"));
  EXPECT_FALSE(cache.get_fresh("a", std::nullopt));
  EXPECT_FALSE(cache.get_fresh("a", "/opt/bin"));
  cache.insert("a", std::nullopt, found("none"));
  EXPECT_EQ(cache.get_fresh("a", std::nullopt)->message, "none");
  EXPECT_EQ(cache.size(), 2u);

  EXPECT_EQ(path_components_key("./a//b/."), "./a/b");
  EXPECT_EQ(path_components_key("/a/../b/"), "/a/../b");
  EXPECT_EQ(path_components_key("a/./b"), "a/b");
}

TEST(HandshakeCache, InvalidateRemovesEveryPathOfOneAgentOnly) {
  HandshakeCache cache;
  cache.insert("a", "/one", found("1"));
  cache.insert("a", std::nullopt, found("2"));
  cache.insert("b", "/one", found("3"));
  cache.invalidate("a");
  EXPECT_FALSE(cache.get_fresh("a", "/one"));
  EXPECT_FALSE(cache.get_fresh("a", std::nullopt));
  EXPECT_TRUE(cache.get_fresh("b", "/one"));
}

}  // namespace
}  // namespace tavrin::engine::agents
