#include "cli/cli_envelope.hpp"
#include "cli/commands/wait_progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli {
namespace {

CommandContext context_for(CapturedStreams& streams, bool json) {
  auto context = CommandContext::begin("/data/root");
  context.streams = &streams;
  context.json = json;
  return context;
}

TEST(Envelope, SuccessKeepsItsMemberOrder) {
  CapturedStreams streams;
  auto context = context_for(streams, true);
  context.host_id = "host-1";
  auto output = commands::render_json_output(nlohmann::json{{"b", 1}, {"a", 2}});
  ASSERT_TRUE(output);
  EXPECT_EQ(print_command_output(context, *output), 0);
  auto line = streams.out();
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one compact line";
  auto prefix = R"({"id":")" + context.invocation_id.to_string() +
                R"(","ok":true,"result":{"a":2,"b":1},"_meta":{"version":")" TAVRIN_VERSION
                R"(","host_id":"host-1","root":"/data/root","elapsed_ms":)";
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  auto parsed = nlohmann::json::parse(line);
  EXPECT_TRUE(parsed["_meta"]["elapsed_ms"].is_number_unsigned());
  EXPECT_TRUE(streams.err().empty());
}

TEST(Envelope, TextModeAddsTheMissingNewline) {
  for (std::string text : {"hello", "hello\n"}) {
    CapturedStreams streams;
    auto context = context_for(streams, false);
    commands::CommandOutput output{text, core::JsonValue(nlohmann::json(1))};
    print_command_output(context, output);
    EXPECT_EQ(streams.out(), "hello\n");
  }
}

TEST(Envelope, ErrorsInBothModes) {
  auto not_running = commands::CliError::from_runtime_error(commands::RuntimeError::not_running());
  {
    CapturedStreams streams;
    auto context = context_for(streams, false);
    EXPECT_EQ(print_command_error(false, context, not_running), 3);
    EXPECT_EQ(streams.err(), "Error: runtime_not_running: local Tavrin runtime is not running\n");
    EXPECT_TRUE(streams.out().empty());
  }
  {
    CapturedStreams streams;
    auto context = context_for(streams, false);
    EXPECT_EQ(
        print_command_error(false, context, commands::CliError::failure("command_failed", "agent x failed")),
        1);
    EXPECT_EQ(streams.err(), "Error: agent x failed\n");
  }
  {
    CapturedStreams streams;
    auto context = context_for(streams, true);
    EXPECT_EQ(print_command_error(true, context, not_running), 3);
    auto envelope = nlohmann::json::parse(streams.out());
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"], (nlohmann::json{{"code", "runtime_not_running"},
                                                 {"message", "local Tavrin runtime is not running"}}));
    EXPECT_EQ(envelope["_meta"]["host_id"], nullptr);
    EXPECT_EQ(envelope["_meta"]["root"], "/data/root");
    EXPECT_TRUE(streams.err().empty());
  }
  {
    CapturedStreams streams;
    auto context = context_for(streams, true);
    auto timeout = commands::cli_timeout_error("CLI deadline expired", {});
    print_command_error(true, context, timeout);
    auto envelope = nlohmann::json::parse(streams.out());
    EXPECT_EQ(envelope["error"]["details"],
              (nlohmann::json{{"host_id", nullptr}, {"last_snapshot", nullptr}, {"session_id", nullptr}}));
  }
}

}  // namespace
}  // namespace tavrin::cli
