#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::core::log {
namespace {

constexpr std::string_view kTarget = "tavrin_core::log_test";

// A value that counts how often it was formatted.
struct Counted {
  std::atomic<int>* count;
};

}  // namespace
}  // namespace tavrin::core::log

template <>
struct fmt::formatter<tavrin::core::log::Counted> : fmt::formatter<int> {
  auto format(const tavrin::core::log::Counted& c, format_context& ctx) const {
    return fmt::formatter<int>::format(++*c.count, ctx);
  }
};

namespace tavrin::core::log {
namespace {

using tavrin::testing::read_file;
using tavrin::testing::TempDir;

// Runs `fn` with standard error sent to a file and returns what was written.
std::string capture_stderr(const std::function<void()>& fn) {
  TempDir dir;
  const auto path = dir.path() / "stderr";
  fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  fn();
  fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return read_file(path);
}

// Tests share the process-wide set-up; each starts from a known one.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init({.filter = "info", .to_stderr = false})); }
  void TearDown() override { ASSERT_TRUE(init({.filter = "info", .to_stderr = false})); }
};

TEST(LevelFilter, MostSpecificTargetPrefixWins) {
  struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool enabled;
  };
  constexpr std::string_view kMixed = "warn,tavrin_engine::dispatcher=debug";
  constexpr std::string_view kNested = "debug,tavrin_engine=warn,tavrin_engine::git=trace";
  const Case cases[] = {
      {"info", Level::Info, "tavrin_engine::app_context", true},
      {"info", Level::Warn, "x", true},
      {"info", Level::Debug, "x", false},
      {"INFO", Level::Info, "x", true},
      {"", Level::Info, "x", true},
      {"", Level::Debug, "x", false},
      {"off", Level::Error, "x", false},
      {"trace", Level::Trace, "x", true},
      {kMixed, Level::Debug, "tavrin_engine::dispatcher", true},
      {kMixed, Level::Debug, "tavrin_engine::dispatcher::queue", true},
      {kMixed, Level::Trace, "tavrin_engine::dispatcher", false},
      {kMixed, Level::Debug, "tavrin_engine::dispatcher_extra", false},
      {kMixed, Level::Info, "tavrin_engine::app_context", false},
      {kMixed, Level::Warn, "tavrin_engine::app_context", true},
      {kNested, Level::Trace, "tavrin_engine::git::status", true},
      {kNested, Level::Info, "tavrin_engine::other", false},
      {kNested, Level::Warn, "tavrin_engine", true},
      {kNested, Level::Debug, "tavrin_cli", true},
      {"tavrin_engine=off", Level::Error, "tavrin_engine::x", false},
      {"tavrin_engine=off", Level::Error, "tavrin_cli", true},
      {"tavrin_mcp", Level::Trace, "tavrin_mcp::server", true},
      {" warn , tavrin_mcp = Debug ", Level::Debug, "tavrin_mcp", true},
      {" warn , tavrin_mcp = Debug ", Level::Info, "other", false},
      {"a=error,a=trace", Level::Trace, "a", true},
  };
  for (const auto& c : cases) {
    const auto filter = LevelFilter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LevelFilter, MaxLevelAndErrors) {
  EXPECT_EQ(LevelFilter::parse("warn,a=debug")->max_level(), Level::Debug);
  EXPECT_EQ(LevelFilter::parse("off")->max_level(), Level::Off);
  for (const std::string_view bad : {"a=loud", "=debug", "a="}) {
    const auto filter = LevelFilter::parse(bad);
    ASSERT_FALSE(filter) << bad;
    EXPECT_EQ(filter.error().kind, LogError::Kind::InvalidFilter);
  }
}

TEST(LogLine, Format) {
  EXPECT_EQ(format_line("2026-01-02T03:04:05.123Z", Level::Info, "tavrin_engine::app_context", "message"),
            "2026-01-02T03:04:05.123Z  INFO tavrin_engine::app_context: message");
  EXPECT_EQ(format_line("2026-01-02T03:04:05.123Z", Level::Error, "t", "m"),
            "2026-01-02T03:04:05.123Z ERROR t: m");
  EXPECT_EQ(format_line("2026-01-02T03:04:05.123Z", Level::Warn, "t", "m"),
            "2026-01-02T03:04:05.123Z  WARN t: m");
}

TEST(LogDefaults, BeforeInitWarningsGoToStandardError) {
  // A fresh process, so that no earlier test has set logging up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedCapture capture;
        info(kTarget, "hidden");
        warn(kTarget, "shown {}", 1);
        error(kTarget, "also shown");
        std::exit(capture.lines().size() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z  WARN tavrin_core::log_test: shown "
      "1\n"
      "[0-9T:.Z-]+ ERROR tavrin_core::log_test: also shown\n$");
}

TEST_F(LogTest, CaptureSeesOnlyEnabledLines) {
  ASSERT_TRUE(init({.filter = "warn,tavrin_engine::dispatcher=debug", .to_stderr = false}));
  ScopedCapture capture;
  info("tavrin_engine::app_context", "not shown");
  debug("tavrin_engine::dispatcher", "queued {}", "s1");
  trace("tavrin_engine::dispatcher", "too detailed");
  tavrin::log::warn("tavrin_engine::app_context", "disk {}% full", 95);

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Debug);
  EXPECT_EQ(lines[0].target, "tavrin_engine::dispatcher");
  EXPECT_EQ(lines[0].message, "queued s1");
  EXPECT_TRUE(capture.contains(Level::Warn, "95% full"));
  EXPECT_FALSE(capture.contains(Level::Info, "95% full"));
  EXPECT_TRUE(enabled(Level::Debug, "tavrin_engine::dispatcher"));
  EXPECT_FALSE(enabled(Level::Debug, "tavrin_engine::app_context"));
}

TEST_F(LogTest, FormatsArgumentsOnlyWhenEnabled) {
  std::atomic<int> count = 0;
  debug(kTarget, "{}", Counted{&count});
  EXPECT_EQ(count, 0);
  info(kTarget, "{}", Counted{&count});
  EXPECT_EQ(count, 1);
}

TEST_F(LogTest, SetCaptureHookAndRemoval) {
  std::vector<std::string> seen;
  set_capture([&](Level level, std::string_view target, std::string_view message) {
    seen.push_back(fmt::format("{} {} {}", level_name(level), target, message));
  });
  warn(kTarget, "one");
  set_capture({});
  warn(kTarget, "two");
  EXPECT_EQ(seen, std::vector<std::string>{"WARN tavrin_core::log_test one"});
}

TEST_F(LogTest, WritesFormattedLinesToTheLogFile) {
  TempDir dir;
  const auto file = dir.path() / "logs" / "tavrin.log";
  ASSERT_TRUE(init({.filter = "debug", .to_stderr = false, .file = file}));
  debug("tavrin_engine::app_context", "hello {}", 42);
  trace("tavrin_engine::app_context", "not written");
  error("tavrin_engine::app_context", "two\nlines");
  flush();

  const std::string text = read_file(file);
  const std::regex pattern(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z DEBUG tavrin_engine::app_context: "
      "hello 42\n"
      "[0-9T:.Z-]+ ERROR tavrin_engine::app_context: two\nlines\n");
  EXPECT_TRUE(std::regex_match(text, pattern)) << text;

  // A second set-up appends to the same file.
  ASSERT_TRUE(init({.filter = "info", .to_stderr = false, .file = file}));
  info(kTarget, "again");
  flush();
  EXPECT_NE(read_file(file).find("INFO tavrin_core::log_test: again\n"), std::string::npos);
}

TEST_F(LogTest, StandardErrorOutput) {
  const std::string out = capture_stderr([] {
    ASSERT_TRUE(init({.filter = "info", .to_stderr = true}));
    info(kTarget, "to stderr");
    debug(kTarget, "filtered");
    flush();
  });
  EXPECT_TRUE(std::regex_match(out, std::regex("[0-9T:.Z-]+  INFO tavrin_core::log_test: to stderr\n")))
      << out;
}

TEST_F(LogTest, FailedSetUpKeepsThePreviousOne) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file, not a folder";
  ASSERT_TRUE(init({.filter = "debug", .to_stderr = false}));

  const auto open_failed =
      init({.filter = "info", .to_stderr = false, .file = dir.path() / "blocker" / "x.log"});
  ASSERT_FALSE(open_failed);
  EXPECT_EQ(open_failed.error().kind, LogError::Kind::OpenFailed);
  EXPECT_NE(open_failed.error().message.find("blocker"), std::string::npos);

  const auto bad_filter = init({.filter = "x=loud"});
  ASSERT_FALSE(bad_filter);
  EXPECT_EQ(bad_filter.error().message, "invalid log filter directive `x=loud`");
  EXPECT_TRUE(enabled(Level::Debug, kTarget));
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  TempDir dir;
  const auto file = dir.path() / "tavrin.log";
  ASSERT_TRUE(init({.filter = "info", .to_stderr = false, .file = file}));
  ScopedCapture capture;
  constexpr int kThreads = 8, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) info(kTarget, "thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  flush();

  EXPECT_EQ(capture.lines().size(), static_cast<std::size_t>(kThreads * kLines));
  std::ifstream in(file);
  const std::regex line_pattern("[0-9T:.Z-]+  INFO tavrin_core::log_test: thread [0-9] line [0-9]+ x{100}");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, line_pattern)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(EarlyLines, GoStraightToStandardError) {
  const std::string out = capture_stderr([] {
    early("capture_shell_env: inherited 3 env vars");
    early_with_prefix("[tavrin-mcp]", "Starting: session=s1");
  });
  EXPECT_EQ(out, "[tavrin] capture_shell_env: inherited 3 env vars\n[tavrin-mcp] Starting: session=s1\n");
}

}  // namespace
}  // namespace tavrin::core::log
