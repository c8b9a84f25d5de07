#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavrin::core {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(ParseJson, SyntaxErrorsNameTheFaultAndWhereItIs) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trx", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1ea", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"1.\n", "invalid number at line 2 column 0"},
  };
  for (const auto& c : cases) {
    auto node = parse_json(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error().display(), c.error) << c.text;
    EXPECT_EQ(node.error().code(), "parse_error");
  }
}

TEST(ParseJson, NestingStopsAt128Containers) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto node = parse_json(deep);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().display(), "recursion limit exceeded at line 1 column 128");
}

TEST(ParseJson, NumbersTakeTheNarrowestKind) {
  struct Case {
    std::string text;
    NodeKind kind;
    double value;
  };
  const Case cases[] = {
      {"0", NodeKind::UInt, 0},
      {"18446744073709551615", NodeKind::UInt, 18446744073709551615.0},
      {"-5", NodeKind::Int, -5},
      {"-9223372036854775808", NodeKind::Int, -9223372036854775808.0},
      {"-9223372036854775809", NodeKind::Float, -9223372036854775809.0},
      {"18446744073709551616", NodeKind::Float, 18446744073709551616.0},
      {"-0", NodeKind::Float, -0.0},
      {"1.5", NodeKind::Float, 1.5},
      {"1E3", NodeKind::Float, 1000},
      {"2e-3", NodeKind::Float, 0.002},
      {"1e-400", NodeKind::Float, 0},
  };
  for (const auto& c : cases) {
    auto node = parse_json(c.text);
    ASSERT_TRUE(node) << c.text;
    EXPECT_EQ(node->kind(), c.kind) << c.text;
    EXPECT_EQ(node->as_float(), c.value) << c.text;
  }
  EXPECT_EQ(parse_json("-9223372036854775808")->as_int(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(parse_json("-0")->as_float()));
  // Trees compare integers by value, whichever kind holds them.
  EXPECT_EQ(*parse_json("5"), Node::integer(5));
  EXPECT_NE(*parse_json("-1"), Node::unsigned_integer(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(*parse_json("1.0"), Node::integer(1));
}

TEST(ParseJson, StringsDecodeEscapesAndSurrogatePairs) {
  auto node = parse_json(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ParseJson, ObjectsKeepOrderRepeatedKeysAndPositions) {
  auto node = parse_json("{\"b\": 1,\n \"a\": [true, null],\n \"b\" : \"x\"}");
  ASSERT_TRUE(node);
  const auto& members = std::as_const(*node).members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].key_mark, (Mark{3, 2}));
  EXPECT_EQ(members[2].after_key, (Mark{3, 5}));
  EXPECT_EQ(members[1].value.mark(), (Mark{2, 7}));
  EXPECT_EQ(members[1].value.end_mark(), (Mark{2, 18}));
  EXPECT_EQ(members[2].value.end_mark(), (Mark{3, 10}));
  EXPECT_EQ(node->origin(), Origin::Json);
  EXPECT_EQ(*node->find("a"), parse_json("[true,null]").value());
}

TEST(ParseJson, ColumnsCountBytes) {
  auto node = parse_json("{\"\xC3\xA9\": x}");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().display(), "expected value at line 1 column 8");
}

TEST(ParseJson, AKilobyteObjectParsesQuickly) {
  std::string text = "{";
  for (int i = 0; i < 24; ++i) {
    if (i) text += ',';
    text += "\"field_" + std::to_string(i) + "\":{\"id\":" + std::to_string(i * 7919) +
            ",\"ok\":true,\"name\":\"x\"}";
  }
  text += '}';
  ASSERT_GT(text.size(), 1000u);
  for (int round = 0; round < 2000; ++round) {
    auto node = parse_json(text);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->size(), 24u);
  }
}

TEST(WriteJsonText, CompactAndPrettyForms) {
  auto node = parse_json(R"({"a":1,"b":[true,null,{}],"c":{},"d":[],"e":{"x":-2}})");
  ASSERT_TRUE(node);
  EXPECT_EQ(write_json_text(*node), R"({"a":1,"b":[true,null,{}],"c":{},"d":[],"e":{"x":-2}})");
  EXPECT_EQ(write_json_text(*node, true),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": {\n"
            "    \"x\": -2\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json_text(Node::array(), true), "[]");
}

TEST(WriteJsonText, EscapesOnlyQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f\xC3\xA9\xE2\x80\xA8", "\"/\x7f\xC3\xA9\xE2\x80\xA8\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(write_json_text(Node::string(text)), json);
}

TEST(WriteJsonText, FloatsTakeTheirShortestForm) {
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.234e-6, "1.234e-6"},
      {12345678.9, "12345678.9"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_json_text(Node::number(value)), text) << value;
}

TEST(WriteJsonText, ReadsBackToTheSameTree) {
  const std::string text =
      R"({"s":"é\u0001\"","n":[0,-1,18446744073709551615,-9223372036854775808,0.5,1e300],"o":{"k":[[]]}})";
  auto node = parse_json(text);
  ASSERT_TRUE(node);
  auto again = parse_json(write_json_text(*node));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *node);
  EXPECT_EQ(*parse_json(write_json_text(*node, true)), *node);
}

}  // namespace
}  // namespace tavrin::core
