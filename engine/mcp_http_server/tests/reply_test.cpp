#include "engine/mcp_http_server/reply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/delegation/delegation.hpp"
#include "engine/mcp_http_server/error_mappings.hpp"
#include "engine/sessions/session_control.hpp"

namespace tavrin::engine::mcp_http_server {
namespace {

std::string body_of(const Reply& reply) {
  return reply.bytes.substr(reply.bytes.find("\r\n\r\n") + 4);
}

TEST(Reply, FormatsAndReasons) {
  auto teapot = respond_error(418, "teapot", "short and stout");
  EXPECT_EQ(teapot.bytes,
            "HTTP/1.1 418 Internal Server Error\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: 43\r\n\r\n{\"error\":\"short and stout\",\"code\":\"teapot\"}");
  EXPECT_EQ(body_of(data_response(nlohmann::json{{"b", 1}, {"a", 2}})), R"({"data":{"a":2,"b":1}})");
}

TEST(Reply, AValueThatCannotBeSerialisedIsAnErrorNeverAnEmpty200) {
  auto reply = data_response(nlohmann::json{{"path", std::string("bad \xff byte")}});
  EXPECT_EQ(reply.status, 500);
  auto body = nlohmann::json::parse(body_of(reply));
  EXPECT_EQ(body["code"], "internal");
  EXPECT_TRUE(body["error"].get<std::string>().starts_with("reply could not be serialised: "));
}

TEST(Reply, SessionControlErrors) {
  using engine::sessions::SessionControlError;
  auto not_found = session_control_error_response(SessionControlError::not_found("T"));
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(body_of(not_found), R"({"error":"not found: T","code":"not_found"})");
  auto retry = session_control_error_response(SessionControlError::retry_start_failed("it broke"));
  EXPECT_EQ(retry.status, 502);
  EXPECT_EQ(body_of(retry), R"({"error":"it broke","code":"retry_start_failed"})");
  EXPECT_EQ(session_control_error_response(SessionControlError::coded(429, "slow_down", "later")).status,
            429);
}

TEST(Reply, RemoteHostErrors) {
  using engine::delegation::DelegationError;
  auto busy = respond_remote_host_error(DelegationError::remote("session_busy", "busy"));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(nlohmann::json::parse(body_of(busy))["code"], "session_busy");
  auto odd = respond_remote_host_error(DelegationError::remote("SOMETHING", "x"));
  EXPECT_EQ(odd.status, 502);
  EXPECT_EQ(nlohmann::json::parse(body_of(odd))["code"], "SOMETHING");

  const auto id = core::Uuid::new_v4();
  auto wrapped = respond_remote_host_error(
      DelegationError::wrapped(DelegationError{DelegationError::Kind::TargetTimeout}, id, "attempt-1"));
  EXPECT_EQ(wrapped.status, 504);
  auto body = nlohmann::json::parse(body_of(wrapped));
  EXPECT_EQ(body["code"], "target_timeout");
  EXPECT_EQ(body["details"],
            (nlohmann::json{
                {"attempt_id", "attempt-1"}, {"client_operation_id", id.to_string()}, {"remote", true}}));
  EXPECT_EQ(body["error"],
            fmt::format("the delegation request timed out (client_operation_id={}, attempt_id=attempt-1)",
                        id.to_string()));
}

}  // namespace
}  // namespace tavrin::engine::mcp_http_server
