#include "core/jsonrpc_message.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::core {
namespace {

using nlohmann::json;

TEST(JsonRpcMessage, WrittenTextsKeepTheirKeyOrder) {
  EXPECT_EQ(jsonrpc_request_text("turn/start", 7, json{{"b", 1}, {"a", "ü"}}),
            R"({"jsonrpc":"2.0","method":"turn/start","id":7,"params":{"a":"ü","b":1}})");
  EXPECT_EQ(jsonrpc_notification_text("initialized", json::object()),
            R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  // The response envelope is a sorted value; the id goes back as it came.
  EXPECT_EQ(jsonrpc_response_text(json(12), json::object()), R"({"id":12,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(jsonrpc_response_text(json("abc"), json{{"decision", "accept"}}),
            R"({"id":"abc","jsonrpc":"2.0","result":{"decision":"accept"}})");
  // Invalid UTF-8 in a value is replaced, never thrown.
  EXPECT_EQ(jsonrpc_notification_text("m", json(std::string("a\xff"))),
            "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":\"a\xef\xbf\xbd\"}");
}

TEST(JsonRpcMessage, KindFollowsMethodAndId) {
  struct Case {
    std::string text;
    bool request, notification, response;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"item/x/requestApproval","params":{}})", true, false, false},
      {R"({"method":"turn/started","params":{}})", false, true, false},
      {R"({"id":"s-1","result":{}})", false, false, true},
      {R"({"id":3,"error":{"code":-1,"message":"no"}})", false, false, true},
      // A null id or method counts as absent.
      {R"({"id":null,"method":"turn/started"})", false, true, false},
      {R"({"id":4,"method":null})", false, false, true},
      {R"({"jsonrpc":"2.0"})", false, false, false},
  };
  for (const auto& c : cases) {
    auto message = JsonRpcIncoming::deserialize(c.text);
    ASSERT_TRUE(message) << c.text << ": " << message.error();
    EXPECT_EQ(message->is_request(), c.request) << c.text;
    EXPECT_EQ(message->is_notification(), c.notification) << c.text;
    EXPECT_EQ(message->is_response(), c.response) << c.text;
  }
  auto full = JsonRpcIncoming::deserialize(R"({"id":"x","params":[1],"result":false,"error":{"code":2}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(**full->id, "x");
  EXPECT_EQ(**full->params, json::array({1}));
  EXPECT_EQ(**full->result, false);
  EXPECT_EQ((*full->error)->at("code"), 2);
}

TEST(JsonRpcMessage, ReadFailuresCarryTheReadersText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[1]", "invalid type: sequence, expected struct JsonRpcIncoming"},
      {"7", "invalid type: integer `7`, expected struct JsonRpcIncoming"},
      {R"("x")", "invalid type: string \"x\", expected struct JsonRpcIncoming"},
      {R"({"method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"method":true})", "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonRpcIncoming::deserialize(c.text).error(), c.error) << c.text;
  auto broken = JsonRpcIncoming::deserialize("{\"id\":");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101]")) << broken.error();
}

}  // namespace
}  // namespace tavrin::core
