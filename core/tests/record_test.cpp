#include "core/record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::core {

// A value type of another library, read and written through the hook.
template <>
struct RecordValue<std::chrono::seconds> {
  static Result<std::chrono::seconds, ReadError> read(const Node& node) {
    auto seconds = read_node<std::int64_t>(node);
    if (!seconds) return unexpected(seconds.error());
    return std::chrono::seconds(*seconds);
  }
  static Node write(const std::chrono::seconds& value) { return Node::integer(value.count()); }
};

namespace {

enum class Mode { Ask, Auto, Plan };
constexpr std::array<std::pair<Mode, std::string_view>, 3> enum_names(Mode) {
  return {{{Mode::Ask, "ask"}, {Mode::Auto, "auto"}, {Mode::Plan, "plan"}}};
}

enum class Solo { Only };
constexpr std::array<std::pair<Solo, std::string_view>, 1> enum_names(Solo) {
  return {{{Solo::Only, "only"}}};
}

enum class Side { Left, Right };
constexpr std::array<std::pair<Side, std::string_view>, 2> enum_names(Side) {
  return {{{Side::Left, "left"}, {Side::Right, "right"}}};
}

enum class Nothing {};
constexpr std::array<std::pair<Nothing, std::string_view>, 0> enum_names(Nothing) {
  return {};
}

struct Person {
  std::string name;
  std::optional<std::uint32_t> age;
  std::vector<std::string> tags;
  Mode mode = Mode::Ask;

  static constexpr std::string_view record_name = "Person";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.field("age", self.age);
    f.defaulted("tags", self.tags);
    f.defaulted("mode", self.mode);
  }
  friend bool operator==(const Person&, const Person&) = default;
};

template <class E>
struct Choice {
  E value{};
  static constexpr std::string_view record_name = "Choice";
  static void fields(auto& f, auto& self) { f.field("v", self.value); }
};

template <class T>
struct Box {
  T value{};
  static constexpr std::string_view record_name = "Box";
  static void fields(auto& f, auto& self) { f.field("v", self.value); }
};

struct Outer {
  Person inner;
  std::vector<Person> list;
  static constexpr std::string_view record_name = "Outer";
  static void fields(auto& f, auto& self) {
    f.field("inner", self.inner);
    f.field("list", self.list);
  }
};

struct Circle {
  std::uint32_t radius = 0;
  std::optional<std::string> label;
  static constexpr std::string_view record_name = "Circle";
  static constexpr std::string_view tag = "circle";
  static void fields(auto& f, auto& self) {
    f.field("radius", self.radius);
    f.field("label", self.label);
  }
};

struct Square {
  std::uint32_t side = 0;
  static constexpr std::string_view record_name = "Square";
  static constexpr std::string_view tag = "square";
  static void fields(auto& f, auto& self) { f.field("side", self.side); }
};

using Shape = std::variant<Circle, Square>;
constexpr TaggedUnion tagged_union(std::type_identity<Shape>) {
  return {"Shape"};
}

struct Holder {
  Shape shape;
  std::uint32_t n = 0;
  static constexpr std::string_view record_name = "Holder";
  static void fields(auto& f, auto& self) {
    f.field("shape", self.shape);
    f.field("n", self.n);
  }
};

struct Start {
  std::string session;
  static constexpr std::string_view record_name = "Start";
  static constexpr std::string_view tag = "start";
  static void fields(auto& f, auto& self) { f.field("session", self.session); }
};

struct Stop {
  static constexpr std::string_view record_name = "Stop";
  static constexpr std::string_view tag = "stop";
  static void fields(auto&, auto&) {}
};

using Event = std::variant<Start, Stop>;
constexpr TaggedUnion tagged_union(std::type_identity<Event>) {
  return {"Event", "kind"};
}

// A value type of our own, read and written through functions found beside it.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

Result<Color, ReadError> read_value(const Node& node, std::type_identity<Color>) {
  auto text = read_node<std::string>(node);
  if (!text) return unexpected(text.error());
  unsigned r, g, b;
  if (text->size() != 7 || std::sscanf(text->c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) {
    return unexpected(invalid_value(node, "a colour like #rrggbb"));
  }
  return Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

Node write_value(const Color& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
  return Node::string(text);
}

struct Settings {
  Color color;
  std::chrono::seconds timeout{15};
  std::optional<std::string> note;
  std::vector<std::string> extras;
  std::string title;
  Mode mode = Mode::Plan;
  std::optional<std::int64_t> limit;
  std::optional<std::chrono::milliseconds> delay;
  nlohmann::json data;

  static constexpr std::string_view record_name = "Settings";
  static void fields(auto& f, auto& self) {
    f.field("color", self.color);
    f.defaulted("timeout", self.timeout);
    f.nullable("note", self.note);
    f.omit_empty("extras", self.extras);
    f.omit_empty("title", self.title);
    f.omit_empty("mode", self.mode, Mode::Plan);
    f.field("limit", self.limit);
    f.custom(
        "delay_ms", self.delay,
        [](const Node& node) -> Result<std::chrono::milliseconds, ReadError> {
          auto ms = read_node<std::uint64_t>(node);
          if (!ms) return unexpected(ms.error());
          return std::chrono::milliseconds(*ms);
        },
        [](const std::chrono::milliseconds& value) { return Node::integer(value.count()); });
    f.defaulted("data", self.data);
  }
};

struct Defaults {
  std::optional<int> maybe = 5;
  std::vector<int> list = {1, 2};
  Mode mode = Mode::Plan;
  static constexpr std::string_view record_name = "Defaults";
  static void fields(auto& f, auto& self) {
    f.field("maybe", self.maybe);
    f.defaulted("list", self.list);
    f.defaulted("mode", self.mode);
  }
};

template <class T>
std::string json_error(std::string_view text) {
  auto result = read_json<T>(text);
  if (result) return "read without error";
  return result.error().display();
}

template <class T>
std::string json_value_error(std::string_view text) {
  auto result = read_json_value<T>(nlohmann::json::parse(text));
  if (result) return "read without error";
  return result.error().display();
}

struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(ReadJson, RecordErrorsCarryTheirTextsAndPositions) {
  const ErrorCase cases[] = {
      {R"({"age":5})", "missing field `name` at line 1 column 9"},
      {R"({"age":5 })", "missing field `name` at line 1 column 10"},
      {"{\n  \"age\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a", "name"  :"b"})", "duplicate field `name` at line 1 column 21"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
      {"{\"name\":\n[1]}", "invalid type: sequence, expected a string at line 2 column 0"},
      {R"({"name":"a","age":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"name":"a","age":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"name":"a","age":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {R"({"name":"a","age":1e20})", "invalid type: floating point `1e20`, expected u32 at line 1 column 22"},
      {R"({"name":"a","age":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 21"},
      {R"({"name":"a","tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
      {R"({"name":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"name":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"name":"a","mode":"x"})",
       "unknown variant `x`, expected one of `ask`, `auto`, `plan` at line 1 column 22"},
      {R"({"name":"a","mode":5})", "expected value at line 1 column 20"},
      {R"({"name":"a\"\n\u0001\t\\'é\u0085\u200b","age":"a\"\n\u0001\t\\'é\u0085\u200b"})",
       "invalid type: string \"a\\\"\\n\\u{1}\\t\\\\'é\\u{85}\\u{200b}\", expected u32 at line 1 column 79"},
      {R"(["a"])", "invalid length 1, expected struct Person with 4 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Person with 4 elements at line 1 column 2"},
      {R"(["a",null,[],"ask","extra"])", "trailing characters at line 1 column 20"},
      {R"("x")", "invalid type: string \"x\", expected struct Person at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Person at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Person at line 1 column 4"},
      {R"({"name":"a","age":5)", "EOF while parsing an object at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<Person>(c.text), c.error) << c.text;
}

TEST(ReadJson, TheFirstErrorInDocumentOrderWins) {
  EXPECT_EQ(json_error<Person>(R"({"age":"x","name":5})"),
            "invalid type: string \"x\", expected u32 at line 1 column 10");
  EXPECT_EQ(json_error<Person>(R"({"mode":"x","name":"a","name":"b"})"),
            "unknown variant `x`, expected one of `ask`, `auto`, `plan` at line 1 column 11");
  EXPECT_EQ(json_error<Person>(R"({"name":"a","name":"b","age":"x"})"),
            "duplicate field `name` at line 1 column 18");
}

TEST(ReadJson, ValueKindsHaveTheirExpectedTexts) {
  EXPECT_EQ(json_error<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(json_error<bool>("\"true\""),
            "invalid type: string \"true\", expected a boolean at line 1 column 6");
  EXPECT_EQ(json_error<std::int8_t>("200"), "invalid value: integer `200`, expected i8 at line 1 column 3");
  EXPECT_EQ(json_error<std::int16_t>("-40000"),
            "invalid value: integer `-40000`, expected i16 at line 1 column 6");
  EXPECT_EQ(json_error<std::uint16_t>("70000"),
            "invalid value: integer `70000`, expected u16 at line 1 column 5");
  EXPECT_EQ(json_error<std::int64_t>("18446744073709551615"),
            "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20");
  EXPECT_EQ(json_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(json_error<std::uint8_t>("-0"),
            "invalid type: floating point `-0.0`, expected u8 at line 1 column 2");
  EXPECT_EQ(json_error<double>("\"1\""), "invalid type: string \"1\", expected f64 at line 1 column 3");
  EXPECT_EQ(json_error<float>("[]"), "invalid type: sequence, expected f32 at line 1 column 0");
  EXPECT_EQ(json_error<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  using IntMap = std::map<std::string, int>;
  EXPECT_EQ(json_error<IntMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(*read_json<double>("3"), 3.0);
  EXPECT_EQ(*read_json<float>("-2"), -2.0f);
  EXPECT_EQ(*read_json<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST(ReadJson, UnknownVariantsListTheNames) {
  EXPECT_EQ(json_error<Choice<Solo>>(R"({"v":"x"})"),
            "unknown variant `x`, expected `only` at line 1 column 8");
  EXPECT_EQ(json_error<Choice<Side>>(R"({"v":"up"})"),
            "unknown variant `up`, expected `left` or `right` at line 1 column 9");
  EXPECT_EQ(json_error<Choice<Mode>>(R"({"v":"Ask"})"),
            "unknown variant `Ask`, expected one of `ask`, `auto`, `plan` at line 1 column 10");
  EXPECT_EQ(json_error<Choice<Nothing>>(R"({"v":"x"})"),
            "unknown variant `x`, there are no variants at line 1 column 8");
  EXPECT_EQ(read_json<Choice<Side>>(R"({"v":"right"})")->value, Side::Right);
  EXPECT_EQ(read_json<Choice<Side>>(R"({"v":{"left":null}})")->value, Side::Left);
}

TEST(ReadJson, NestedErrorsArePlacedByTheirOwnReader) {
  EXPECT_EQ(json_error<Outer>(R"({"inner":{"age":1},"list":[]})"),
            "missing field `name` at line 1 column 18");
  EXPECT_EQ(json_error<Outer>(R"({"inner":{"name":"a"},"list":[{"name":"b"},{"age":1}]})"),
            "missing field `name` at line 1 column 52");
  EXPECT_EQ(json_error<Outer>(R"({"inner":{"name":"a"},"list":[{"name":"b","age":"x"}]})"),
            "invalid type: string \"x\", expected u32 at line 1 column 51");
}

TEST(ReadJson, RecordsMayArriveAsArrays) {
  auto person = read_json<Person>(R"(["a",7,["x"],"plan"])");
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (Person{"a", 7, {"x"}, Mode::Plan}));
  // Defaulted fields may be left off the end; optional ones may not.
  person = read_json<Person>(R"(["a",null])");
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (Person{"a", std::nullopt, {}, Mode::Ask}));
}

TEST(ReadJson, UnknownKeysAreIgnoredWhateverTheyHold) {
  auto person = read_json<Person>(R"({"zzz":{"deep":[1,{"q":null}]},"name":"b","Name":5,"age":3})");
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (Person{"b", 3, {}, Mode::Ask}));
}

TEST(ReadJson, OptionalAndDefaultedFields) {
  auto missing = read_json<Defaults>("{}");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->maybe, std::nullopt);  // an optional that is not given is unset
  EXPECT_EQ(missing->list, (std::vector<int>{1, 2}));
  EXPECT_EQ(missing->mode, Mode::Plan);
  auto given = read_json<Defaults>(R"({"maybe":null,"list":[],"mode":"auto"})");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->maybe, std::nullopt);
  EXPECT_TRUE(given->list.empty());
  EXPECT_EQ(given->mode, Mode::Auto);
  EXPECT_EQ(json_error<Defaults>(R"({"list":null})"),
            "invalid type: null, expected a sequence at line 1 column 12");
}

TEST(ReadJson, MapsRefuseRepeatedKeys) {
  using Map = std::map<std::string, std::uint8_t>;
  EXPECT_EQ(json_error<Map>(R"({"a":1,"a":2})"), "duplicate entry with key \"a\" at line 1 column 10");
  EXPECT_EQ(json_error<Map>(R"({"a":300})"), "invalid value: integer `300`, expected u8 at line 1 column 8");
  auto map = read_json<std::unordered_map<std::string, int>>(R"({"b":2,"a":1})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("a"), 1);
  EXPECT_EQ(write_json(*map), R"({"a":1,"b":2})");
}

TEST(ReadJson, TaggedUnionsReadTheTagThenTheAlternative) {
  auto shape = read_json<Shape>(R"({"radius":5,"type":"circle","label":"c"})");
  ASSERT_TRUE(shape);
  ASSERT_TRUE(std::holds_alternative<Circle>(*shape));
  EXPECT_EQ(std::get<Circle>(*shape).radius, 5u);
  EXPECT_EQ(std::get<Circle>(*shape).label, "c");
  auto square = read_json<Shape>(R"(["square", 3])");
  ASSERT_TRUE(square);
  EXPECT_EQ(std::get<Square>(*square).side, 3u);

  const ErrorCase cases[] = {
      {R"({"radius":1})", "missing field `type` at line 1 column 12"},
      {R"({"type":"tri"})", "unknown variant `tri`, expected `circle` or `square` at line 1 column 13"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"circle","type":"square"})", "duplicate field `type` at line 1 column 23"},
      {R"("circle")",
       "invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
      {R"([])", "missing field `type` at line 1 column 2"},
      // The alternative is read from members gathered beforehand, so its
      // errors have no position of their own.
      {R"({"type":"circle","radius":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"type":"circle"})", "missing field `radius`"},
      {R"({"type":"square","side":1,"side":2})", "duplicate field `side`"},
      {R"(["circle", 5])", "invalid length 1, expected struct Circle with 2 elements"},
      {R"(["circle",5,"l",7])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<Shape>(c.text), c.error) << c.text;

  // Inside a record, the record places them.
  EXPECT_EQ(json_error<Holder>(R"({"shape":{"type":"circle","radius":"x"},"n":1})"),
            "invalid type: string \"x\", expected u32 at line 1 column 39");
  EXPECT_EQ(json_error<Holder>(R"({"n":1,"shape":{"type":"circle","radius":"x"}  })"),
            "invalid type: string \"x\", expected u32 at line 1 column 48");
  EXPECT_EQ(json_error<Holder>(R"({"shape":{"type":"circle"},"n":1})"),
            "missing field `radius` at line 1 column 26");
}

TEST(ReadJson, TaggedUnionsMayUseAnotherKey) {
  auto event = read_json<Event>(R"({"session":"s1","kind":"start","type":"ignored"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<Start>(*event).session, "s1");
  EXPECT_TRUE(std::holds_alternative<Stop>(*read_json<Event>(R"({"kind":"stop"})")));
  EXPECT_EQ(json_error<Event>(R"({"type":"stop"})"), "missing field `kind` at line 1 column 15");
  EXPECT_EQ(write_json(Event{Start{"s2"}}), R"({"kind":"start","session":"s2"})");
  EXPECT_EQ(write_json(Event{Stop{}}), R"({"kind":"stop"})");
}

TEST(ReadJsonValue, ValuesInMemoryReadWithoutPositions) {
  EXPECT_EQ(json_value_error<Person>(R"(["a",null,[],"ask",5])"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(json_value_error<Person>(R"({"name":5})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_value_error<Person>(R"({"age":1})"), "missing field `name`");
  EXPECT_EQ(json_value_error<Person>(R"("x")"), "invalid type: string \"x\", expected struct Person");
  EXPECT_EQ(json_value_error<Person>(R"(["a"])"), "invalid length 1, expected struct Person with 4 elements");
  EXPECT_EQ(json_value_error<Choice<Mode>>(R"({"v":5})"),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(json_value_error<Choice<Mode>>(R"({"v":[1]})"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(json_value_error<Shape>(R"({"type":5})"),
            "invalid type: integer `5`, expected variant identifier");
  auto person = read_json_value<Person>(nlohmann::json{{"name", "n"}, {"age", 2}, {"mode", "auto"}});
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (Person{"n", 2, {}, Mode::Auto}));
}

TEST(WriteJson, DeclaredOrderAndUnsetOptionalsLeftOut) {
  Person person{"ann", std::nullopt, {"x", "y"}, Mode::Auto};
  EXPECT_EQ(write_json(person), R"({"name":"ann","tags":["x","y"],"mode":"auto"})");
  person.age = 40;
  EXPECT_EQ(write_json(person), R"({"name":"ann","age":40,"tags":["x","y"],"mode":"auto"})");
  EXPECT_EQ(write_json_pretty(Person{"b", {}, {}, Mode::Ask}),
            "{\n  \"name\": \"b\",\n  \"tags\": [],\n  \"mode\": \"ask\"\n}");
  EXPECT_EQ(to_ordered_json(person).dump(), write_json(person));
  EXPECT_EQ(write_json(Shape{Circle{2, "c"}}), R"({"type":"circle","radius":2,"label":"c"})");
  EXPECT_EQ(*read_json<Person>(write_json(person)), person);
}

TEST(WriteJson, FieldFormsDecideWhatIsWritten) {
  Settings settings;
  settings.color = {1, 2, 255};
  settings.data = nlohmann::json{{"b", 1}, {"a", {true, nullptr}}};
  EXPECT_EQ(write_json(settings),
            R"({"color":"#0102ff","timeout":15,"note":null,"data":{"a":[true,null],"b":1}})");
  settings.note = "n";
  settings.extras = {"e"};
  settings.title = "t";
  settings.mode = Mode::Ask;
  settings.limit = -3;
  settings.delay = std::chrono::milliseconds(250);
  settings.timeout = std::chrono::seconds(2);
  const std::string text = write_json(settings);
  EXPECT_EQ(text,
            R"({"color":"#0102ff","timeout":2,"note":"n","extras":["e"],"title":"t","mode":"ask","limit":-3,)"
            R"("delay_ms":250,"data":{"a":[true,null],"b":1}})");
  auto back = read_json<Settings>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->color, settings.color);
  EXPECT_EQ(back->timeout, settings.timeout);
  EXPECT_EQ(back->note, "n");
  EXPECT_EQ(back->extras, settings.extras);
  EXPECT_EQ(back->mode, Mode::Ask);
  EXPECT_EQ(back->limit, -3);
  EXPECT_EQ(back->delay, std::chrono::milliseconds(250));
  EXPECT_EQ(back->data, settings.data);
}

TEST(ReadJson, ExtensionPointsAndCustomFieldsReportTheirErrors) {
  EXPECT_EQ(json_error<Settings>(R"({"color":"red"})"),
            "invalid value: string \"red\", expected a colour like #rrggbb at line 1 column 14");
  EXPECT_EQ(json_error<Settings>(R"({"color":"#000000","timeout":"x"})"),
            "invalid type: string \"x\", expected i64 at line 1 column 32");
  EXPECT_EQ(json_error<Settings>(R"({"color":"#000000","delay_ms":-5})"),
            "invalid value: integer `-5`, expected u64 at line 1 column 32");
  auto settings = read_json<Settings>(R"({"color":"#000000","delay_ms":null,"note":null})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->delay, std::nullopt);
  EXPECT_EQ(settings->timeout, std::chrono::seconds(15));
}

TEST(ReadJson, GenericValuesRefuseRepeatedKeys) {
  auto settings = read_json<Settings>(R"({"color":"#000000","data":{"z":[1,{"k":"v"}],"a":1.5}})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->data, nlohmann::json::parse(R"({"a":1.5,"z":[1,{"k":"v"}]})"));
  EXPECT_EQ(json_error<Settings>(R"({"color":"#000000","data":{"a":1,"b":{"c":1,"c":2}}})"),
            "duplicate entry with key \"c\" at line 1 column 47");
}

TEST(ReadNode, ReadsTreesBuiltInMemory) {
  Node node = Node::object();
  node.push_member("name", Node::string("m"));
  node.push_member("age", Node::unsigned_integer(9));
  node.push_member("tags", Node::array()).push_item(Node::string("t"));
  auto person = read_node<Person>(node);
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (Person{"m", 9, {"t"}, Mode::Ask}));
  EXPECT_EQ(to_node(*person).find("tags")->items().size(), 1u);
  EXPECT_EQ(read_node<Box<Node>>(node).error().display(), "missing field `v`");
}

}  // namespace
}  // namespace tavrin::core
