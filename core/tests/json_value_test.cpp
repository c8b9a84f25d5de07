#include "core/json_value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

#include "core/json_text.hpp"

namespace tavrin::core {
namespace {

TEST(ParseJsonValue, StrictAboutRepeatedKeys) {
  auto value = parse_json_value(R"({"b":[1,-2,3.5,"x"],"a":{"c":null,"d":true}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"c":null,"d":true},"b":[1,-2,3.5,"x"]})"));
  EXPECT_TRUE((*value)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*value)["b"][1].is_number_integer());

  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":1,"a":2})", "duplicate entry with key \"a\" at line 1 column 10"},
      {"{\"x\":[{\"k\":1,\n \"k\" :2}]}", "duplicate entry with key \"k\" at line 2 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
  };
  for (const auto& [text, error] : cases) {
    auto bad = parse_json_value(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().display(), error) << text;
  }
}

TEST(NodeToJson, RepeatedKeysKeepTheLastOrFail) {
  Node node = Node::object();
  node.push_member("k", Node::integer(1));
  node.push_member("k", Node::string("last"));
  EXPECT_EQ(node_to_json(node), nlohmann::json({{"k", "last"}}));
  auto strict = try_node_to_json(node);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "duplicate entry with key \"k\"");
  EXPECT_EQ(node_to_json(Node::datetime("1979-05-27")), nlohmann::json("1979-05-27"));
}

TEST(NodeToJson, OrderedValuesKeepMemberOrder) {
  auto node = parse_json(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(node);
  EXPECT_EQ(node_to_ordered_json(*node).dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(node_to_json(*node).dump(), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(NodeFromJson, ValuesBecomeNodesWithoutPositions) {
  const auto value = nlohmann::json::parse(R"({"u":1,"i":-1,"f":0.5,"s":"x","n":null,"b":false,"a":[[]]})");
  const Node node = node_from_json(value);
  EXPECT_EQ(node.origin(), Origin::Memory);
  EXPECT_FALSE(node.mark().known());
  EXPECT_EQ(node.find("u")->kind(), NodeKind::UInt);
  EXPECT_EQ(node.find("i")->kind(), NodeKind::Int);
  EXPECT_EQ(node.find("f")->kind(), NodeKind::Float);
  EXPECT_EQ(write_json_text(node), R"({"a":[[]],"b":false,"f":0.5,"i":-1,"n":null,"s":"x","u":1})");
  EXPECT_EQ(node_to_json(node), value);
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(write_json_text(node_from_json(ordered)), R"({"z":1,"a":2})");
}

TEST(DumpJson, CompactAndNeverThrows) {
  nlohmann::json value = {{"bad", "x\xFFy"},
                          {"floats", {1.0, 1e20, 0.1, std::numeric_limits<double>::quiet_NaN()}},
                          {"ctl", "\x01\n"},
                          {"big", std::numeric_limits<std::uint64_t>::max()},
                          {"neg", -5}};
  EXPECT_EQ(dump_json(value),
            "{\"bad\":\"x\xEF\xBF\xBDy\",\"big\":18446744073709551615,\"ctl\":\"\\u0001\\n\","
            "\"floats\":[1.0,1e20,0.1,null],\"neg\":-5}");
  nlohmann::ordered_json ordered = {{"z", nullptr}, {"a", nlohmann::json::binary({1, 2})}};
  EXPECT_EQ(dump_json(ordered), R"({"z":null,"a":[1,2]})");
}

}  // namespace
}  // namespace tavrin::core
