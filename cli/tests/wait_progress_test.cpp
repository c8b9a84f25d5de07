#include "cli/commands/wait_progress.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "cli/commands/wait_race.hpp"
#include "tests/support/scoped_env.hpp"

namespace tavrin::cli::commands {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

const core::Uuid kSession = *core::Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");

TEST(Interval, ReadsWholeMillisecondsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {std::nullopt, 2000ms},
      {"250", 250ms},
      {"+300", 300ms},
      {"100", 100ms},
      {"99", 2000ms},
      {"0", 2000ms},
      {"-5", 2000ms},
      {"250 ", 2000ms},
      {" 250", 2000ms},
      {"abc", 2000ms},
      {"+", 2000ms},
      {"", 2000ms},
      {"99999999999999999999999", 2000ms},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TAVRIN_CLI_POLL_INTERVAL_MS", c.value);
    EXPECT_EQ(interval_from_env(kPollIntervalVar, kDefaultPollInterval), c.expected)
        << c.value.value_or("unset");
  }
}

TEST(WaitProgress, RecordsRepliesAndSnapshots) {
  auto progress = WaitProgress::create("h1");
  auto first = progress->snapshot();
  EXPECT_EQ(first.host_id, "h1");
  EXPECT_FALSE(first.session_id);
  EXPECT_FALSE(first.last_status);
  EXPECT_FALSE(first.last_reply);

  progress->set_session_id(kSession);
  progress->record_reply({{"status", "running"}, {"x", 1}});
  auto second = progress->snapshot();
  EXPECT_EQ(second.session_id, kSession);
  EXPECT_EQ(second.last_status, "running");
  EXPECT_EQ(second.last_reply->get()["x"], 1);
  EXPECT_FALSE(progress->snapshot_for_timeout().last_status);

  // A reply without a string status clears the status, keeps the reply.
  progress->record_reply({{"status", 3}});
  EXPECT_FALSE(progress->snapshot().last_status);
  EXPECT_EQ(progress->snapshot().last_reply->get()["status"], 3);
}

TEST(Heartbeat, OneCompactLineInKeyOrder) {
  CapturedStreams streams;
  auto context = CommandContext::begin("/r");
  context.streams = &streams;
  auto progress = WaitProgress::create(std::nullopt);
  ASSERT_TRUE(emit_heartbeat(context, "inbox.check", *progress));
  progress->set_session_id(kSession);
  progress->record_reply({{"status", "waiting"}});
  ASSERT_TRUE(emit_heartbeat(context, "session.stop", *progress));

  auto text = streams.err();
  auto id = context.invocation_id.to_string();
  auto newline = text.find('\n');
  auto line1 = text.substr(0, newline);
  EXPECT_TRUE(line1.starts_with(R"({"command":"inbox.check","elapsed_ms":)")) << line1;
  EXPECT_TRUE(line1.ends_with(R"(,"host_id":null,"id":")" + id +
                              R"(","session_id":null,"status":null,"type":"heartbeat"})"))
      << line1;
  auto line2 = nlohmann::json::parse(text.substr(newline + 1));
  EXPECT_EQ(line2["session_id"], kSession.to_string());
  EXPECT_EQ(line2["status"], "waiting");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(streams.out().empty());
}

// Standard error that fails with a chosen error number.
class FailingStreams : public OutputStreams {
 public:
  explicit FailingStreams(int error, int fail_from = 0) : error_(error), fail_from_(fail_from) {}
  Result<void, int> write_out(std::string_view) override { return {}; }
  Result<void, int> write_err_locked(std::string_view) override {
    if (calls_++ >= fail_from_) return unexpected(error_);
    return {};
  }

 private:
  int error_;
  int fail_from_;
  int calls_ = 0;
};

TEST(Heartbeat, WriteFailures) {
  auto progress = WaitProgress::create(std::nullopt);
  auto context = CommandContext::begin("/r");
  FailingStreams closed(EBADF);
  context.streams = &closed;
  EXPECT_TRUE(emit_heartbeat(context, "check", *progress)) << "a closed standard error loses the beat";

  FailingStreams full(ENOSPC);
  context.streams = &full;
  auto failed = emit_heartbeat(context, "check", *progress);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "serialization_error");
  EXPECT_EQ(failed.error().exit_class, 1);

  FailingStreams newline(EIO, 1);
  context.streams = &newline;
  failed = emit_heartbeat(context, "check", *progress);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "output_error");
}

TEST(WaitOutcome, AttachesTheSettledStatus) {
  nlohmann::json result = {{"work_item_id", "x"}, {"wait", "old"}};
  nlohmann::json status = {{"status", "ready"}, {"has_process", true}};
  ASSERT_TRUE(attach_wait_outcome(result, kSession, status));
  EXPECT_EQ(
      result["wait"],
      (nlohmann::json{{"session_id", kSession.to_string()}, {"snapshot", status}, {"status", "ready"}}));

  nlohmann::json array = nlohmann::json::array();
  auto not_object = attach_wait_outcome(array, kSession, status);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message, "mutation result is not an object");

  nlohmann::json object = nlohmann::json::object();
  auto no_status = attach_wait_outcome(object, kSession, {{"status", 1}});
  ASSERT_FALSE(no_status);
  EXPECT_EQ(no_status.error().message, "session status lacks lifecycle status");
}

TEST(WaitRace, HeartbeatsWhileTheWorkRuns) {
  ScopedEnv env("TAVRIN_CLI_HEARTBEAT_INTERVAL_MS", "100");
  CapturedStreams streams;
  auto context = CommandContext::begin("/r");
  context.streams = &streams;
  auto progress = WaitProgress::create("h");
  CancelToken cancel;
  auto started = std::chrono::steady_clock::now();
  auto result = run_wait_race(context, "session.status", *progress, started + 10s, cancel, [&] {
    cancel.sleep_for(350ms);
    return Result<nlohmann::json, CliError>(nlohmann::json{{"done", true}});
  });
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["done"], true);
  auto err = streams.err();
  auto beats = std::count(err.begin(), err.end(), '\n');
  EXPECT_GE(beats, 2);
  EXPECT_LE(beats, 4);
  EXPECT_NE(err.find(R"("command":"session.status")"), std::string::npos);
}

TEST(WaitRace, TheDeadlineAbandonsTheWork) {
  CapturedStreams streams;
  auto context = CommandContext::begin("/r");
  context.streams = &streams;
  auto progress = WaitProgress::create("h");
  progress->set_session_id(kSession);
  CancelToken cancel;
  auto started = std::chrono::steady_clock::now();
  auto result = run_wait_race(context, "session.stop", *progress, started + 150ms, cancel, [&] {
    cancel.sleep_for(10s);
    return Result<nlohmann::json, CliError>(nlohmann::json{{"done", true}});
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "CLI deadline expired");
  EXPECT_EQ(result.error().exit_class, 6);
  EXPECT_EQ(result.error().details->get()["session_id"], kSession.to_string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(streams.err().empty()) << "no beat within the first period";
}

}  // namespace
}  // namespace tavrin::cli::commands
