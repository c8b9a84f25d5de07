#include "cli/commands/cli_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {
namespace {

TEST(CliError, RuntimeErrorsMapToCodesAndExitClasses) {
  struct Case {
    RuntimeError error;
    std::string code;
    std::string message;
    int exit;
  };
  auto http = [](std::uint16_t status, std::string code, bool remote = false) {
    return RuntimeError::http(std::move(code), "boom", status, std::nullopt, remote);
  };
  const Case cases[] = {
      {RuntimeError::not_running(), "runtime_not_running", "local Tavrin runtime is not running", 3},
      {RuntimeError::discovery("/r/mcp-port contains port zero"), "runtime_discovery",
       "/r/mcp-port contains port zero", 1},
      {RuntimeError::unverified_peer(), "unverified_peer",
       "the loopback listener is not a compatible Tavrin engine", 4},
      {RuntimeError::auth("operator credential is empty"), "runtime_auth",
       "runtime authentication error: operator credential is empty", 4},
      {http(403, "forbidden"), "forbidden", "HTTP 403: boom", 4},
      {http(401, "unauthorized"), "unauthorized", "HTTP 401: boom", 4},
      {http(402, "payment"), "payment", "HTTP 402: boom", 1},
      {http(409, "conflict"), "conflict", "HTTP 409: boom", 1},
      {http(404, "not_found"), "not_found", "HTTP 404: boom", 5},
      {http(404, "host_missing", true), "host_missing", "HTTP 404: boom", 7},
      {http(500, "invalid_error_response"), "invalid_error_response", "HTTP 500: boom", 1},
      {RuntimeError::timeout(), "timeout", "runtime request timed out", 6},
      {RuntimeError::transport("connection reset"), "runtime_transport", "connection reset", 1},
      {RuntimeError::invalid_response("bad"), "invalid_response", "bad", 1},
      {RuntimeError::stop_unverified("live status lacks has_process"), "stop_unverified",
       "stop outcome could not be verified: live status lacks has_process", 1},
      {RuntimeError::stop_unverified("stop request failed", RuntimeError::not_running()),
       "runtime_not_running",
       "stop outcome could not be verified: stop request failed: local Tavrin runtime is not running", 3},
  };
  for (const auto& c : cases) {
    auto mapped = CliError::from_runtime_error(c.error);
    EXPECT_EQ(mapped.code, c.code) << c.message;
    EXPECT_EQ(mapped.message, c.message);
    EXPECT_EQ(mapped.exit_class, c.exit) << c.message;
  }
}

TEST(CliError, HttpDetailsAndRemoteFlagCarryOver) {
  auto error = RuntimeError::http("operator_run_remote_unsupported", "no", 400,
                                  core::JsonValue(nlohmann::json{{"host", "h"}}), true);
  auto mapped = CliError::from_runtime_error(error);
  EXPECT_EQ(mapped.exit_class, 7);
  ASSERT_TRUE(mapped.details);
  EXPECT_EQ(mapped.details->get(), (nlohmann::json{{"host", "h"}}));
  auto wrapped = CliError::from_runtime_error(RuntimeError::stop_unverified("stop request failed", error));
  EXPECT_EQ(wrapped.code, "operator_run_remote_unsupported");
  EXPECT_EQ(wrapped.exit_class, 7);
  EXPECT_TRUE(wrapped.details);
  EXPECT_EQ(wrapped.display(),
            "operator_run_remote_unsupported: stop outcome could not be verified: stop request "
            "failed: HTTP 400: no");
}

TEST(CliError, RequireNonBlank) {
  EXPECT_EQ(require_non_blank("prompt", " a ").value(), " a ");
  for (std::string blank : {"", " \t ", "\u3000"}) {
    auto checked = require_non_blank("prompt", blank);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "usage");
    EXPECT_EQ(checked.error().message, "prompt must not be empty");
    EXPECT_EQ(checked.error().exit_class, 2);
    EXPECT_FALSE(checked.error().details);
  }
}

TEST(CliError, ParseUuidArg) {
  const std::string id = "1a2b3c4d-0000-4000-8000-000000000001";
  for (std::string form : {id, std::string("1A2B3C4D-0000-4000-8000-000000000001"), "{" + id + "}",
                           "urn:uuid:" + id, std::string("1a2b3c4d000040008000000000000001")}) {
    auto parsed = parse_uuid_arg("task ID", form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->to_string(), id);
  }
  for (std::string bad : {id.substr(1), std::string("word"), " " + id}) {
    auto parsed = parse_uuid_arg("task ID", bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().message.starts_with("invalid task ID: ")) << parsed.error().message;
    EXPECT_EQ(parsed.error().exit_class, 2);
  }
  auto nil = parse_uuid_arg("task ID", "00000000-0000-0000-0000-000000000000");
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message, "task ID must not be nil");
}

TEST(CliError, ReplyReaders) {
  EXPECT_EQ(take_reply_data(nlohmann::json{{"data", nullptr}}).value(), nlohmann::json());
  EXPECT_EQ(take_reply_data(nlohmann::json{{"data", {1, 2}}}).value(), nlohmann::json({1, 2}));
  for (const auto& bad : {nlohmann::json::array(), nlohmann::json{{"other", 1}}, nlohmann::json("data")}) {
    auto data = take_reply_data(bad);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().code, "invalid_response");
    EXPECT_EQ(data.error().message, "runtime success response does not contain data");
    EXPECT_EQ(data.error().exit_class, 1);
  }
  EXPECT_EQ(status_of_reply(nlohmann::json{{"status", "ready"}}).value(), "ready");
  for (const auto& bad : {nlohmann::json{{"status", 1}}, nlohmann::json::object(), nlohmann::json("ready")}) {
    auto status = status_of_reply(bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "session status lacks lifecycle status");
  }
}

}  // namespace
}  // namespace tavrin::cli::commands
