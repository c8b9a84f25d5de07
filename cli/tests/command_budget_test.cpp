#include "cli/commands/command_budget.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "cli/commands/output_format.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Budget, FromTimeoutAndWait) {
  auto none = command_budget_from_args(std::nullopt, false).value();
  EXPECT_EQ(none.budget, 300s);
  EXPECT_FALSE(none.deadline_applies);
  auto wait = command_budget_from_args(std::nullopt, true).value();
  EXPECT_EQ(wait.budget, 300s);
  EXPECT_TRUE(wait.deadline_applies);
  auto given = command_budget_from_args(45, false).value();
  EXPECT_EQ(given.budget, 45s);
  EXPECT_TRUE(given.deadline_applies);

  auto zero = command_budget_from_args(0, false);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "--timeout must be positive");
  EXPECT_EQ(zero.error().exit_class, 2);
  auto huge = command_budget_from_args(std::numeric_limits<std::uint64_t>::max(), true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "--timeout is too large");
}

TEST(Budget, RequestLimits) {
  WaitProgress::Snapshot details;
  auto now = Clock::now();
  // No deadline: the cap, however long the command has run.
  EXPECT_EQ(request_time_limit(now - 1000s, {300s, false}, 30s, details).value(), 30s);
  EXPECT_EQ(mutation_request_limit(now - 1000s, {300s, false}, details).value(), 120s);
  // --wait alone, 290 s in: 10 s left even under a 30 s cap.
  auto left = request_time_limit(now - 290s, {300s, true}, 30s, details).value();
  EXPECT_LE(left, 10s);
  EXPECT_GT(left, 9s);
  // --timeout 45 with 20 s spent: 25 s under the 120 s cap.
  left = mutation_request_limit(now - 20s, {45s, true}, details).value();
  EXPECT_LE(left, 25s);
  EXPECT_GT(left, 24s);
  // Exactly spent: nothing is sent.
  auto spent = mutation_request_limit(now - 45s, {45s, true}, details);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().code, "timeout");
  EXPECT_EQ(spent.error().message, "CLI deadline expired");
}

TEST(Budget, DeadlineInstant) {
  WaitProgress::Snapshot details;
  auto now = Clock::now();
  auto instant = command_deadline_instant(now - 10s, {300s, false}, details).value();
  EXPECT_GT(instant, now + 289s);
  EXPECT_LE(instant, Clock::now() + 290s);
  auto spent = command_deadline_instant(now - 301s, {300s, true}, details);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().message, "CLI deadline expired");
}

TEST(HostId, RefusedShapes) {
  EXPECT_EQ(check_host_id(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(check_host_id("host-7").value(), "host-7");
  for (std::string bad : {"", "a b", "a\tb", " host", "host ", "http://h", "a/b", "h\u00a0x", "h\u3000"}) {
    auto checked = check_host_id(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message,
              "host ID must be nonempty and contain no whitespace, URL scheme, or slash");
    EXPECT_EQ(checked.error().exit_class, 2);
  }
}

TEST(OutputFormat, CaseInsensitive) {
  EXPECT_EQ(parse_output_format("JSON").value(), OutputFormat::Json);
  EXPECT_EQ(parse_output_format("Text").value(), OutputFormat::Text);
  EXPECT_EQ(parse_output_format("YAML").error(), "Unknown format 'yaml'. Use 'text' or 'json'.");
}

TEST(Preparse, OnlyFullNonNilUuids) {
  EXPECT_EQ(preparse_session_uuid("  1A2B3C4D-0000-4000-8000-000000000001 ")->to_string(),
            "1a2b3c4d-0000-4000-8000-000000000001");
  EXPECT_FALSE(preparse_session_uuid("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(preparse_session_uuid("1a2b"));
}

}  // namespace
}  // namespace tavrin::cli::commands
