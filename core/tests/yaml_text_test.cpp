#include "core/yaml_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/record.hpp"

namespace tavrin::core {
namespace {

enum class Mode { Ask, Auto, Plan };
constexpr std::array<std::pair<Mode, std::string_view>, 3> enum_names(Mode) {
  return {{{Mode::Ask, "ask"}, {Mode::Auto, "auto"}, {Mode::Plan, "plan"}}};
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
};

struct Flags {
  bool enabled = false;
  std::uint32_t count = 0;
  double ratio = 0;
  std::optional<std::string> label;
  static constexpr std::string_view record_name = "Flags";
  static void fields(auto& f, auto& self) {
    f.defaulted("enabled", self.enabled);
    f.defaulted("count", self.count);
    f.defaulted("ratio", self.ratio);
    f.field("label", self.label);
  }
};

struct Team {
  Person lead;
  std::vector<Person> members;
  static constexpr std::string_view record_name = "Team";
  static void fields(auto& f, auto& self) {
    f.field("lead", self.lead);
    f.defaulted("members", self.members);
  }
};

struct Rule {
  std::string id;
  std::optional<std::string> section;
  static constexpr std::string_view record_name = "Rule";
  static constexpr std::string_view tag = "rule";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("section", self.section);
  }
};

struct Limit {
  std::uint32_t min_chars = 0;
  static constexpr std::string_view record_name = "Limit";
  static constexpr std::string_view tag = "limit";
  static void fields(auto& f, auto& self) { f.field("min_chars", self.min_chars); }
};

using Check = std::variant<Rule, Limit>;
constexpr TaggedUnion tagged_union(std::type_identity<Check>) {
  return {"Check"};
}

struct Manifest {
  std::vector<Check> checks;
  nlohmann::json extra;
  static constexpr std::string_view record_name = "Manifest";
  static void fields(auto& f, auto& self) {
    f.field("checks", self.checks);
    f.defaulted("extra", self.extra);
  }
};

template <class T>
std::string yaml_error(std::string_view text) {
  auto result = read_yaml<T>(text);
  if (result) return "read without error";
  return result.error().display();
}

TEST(ParseYaml, PlainScalarsResolveAsInYaml12) {
  struct Case {
    std::string text;
    NodeKind kind;
    std::string json;
  };
  const Case cases[] = {
      {"null", NodeKind::Null, "null"},
      {"Null", NodeKind::Null, "null"},
      {"NULL", NodeKind::Null, "null"},
      {"~", NodeKind::Null, "null"},
      {"", NodeKind::Null, "null"},
      {"true", NodeKind::Bool, "true"},
      {"True", NodeKind::Bool, "true"},
      {"FALSE", NodeKind::Bool, "false"},
      {"yes", NodeKind::String, "\"yes\""},
      {"no", NodeKind::String, "\"no\""},
      {"on", NodeKind::String, "\"on\""},
      {"Off", NodeKind::String, "\"Off\""},
      {"y", NodeKind::String, "\"y\""},
      {"5", NodeKind::UInt, "5"},
      {"-5", NodeKind::Int, "-5"},
      {"+5", NodeKind::UInt, "5"},
      {"0x1F", NodeKind::UInt, "31"},
      {"-0x10", NodeKind::Int, "-16"},
      {"0o17", NodeKind::UInt, "15"},
      {"0b101", NodeKind::UInt, "5"},
      {"0123", NodeKind::String, "\"0123\""},
      {"-007", NodeKind::String, "\"-007\""},
      {"1_000", NodeKind::String, "\"1_000\""},
      {"0x", NodeKind::String, "\"0x\""},
      {"1.5", NodeKind::Float, "1.5"},
      {"1e3", NodeKind::Float, "1000.0"},
      {"-1.5E-3", NodeKind::Float, "-0.0015"},
      {".5", NodeKind::Float, "0.5"},
      {"1.", NodeKind::Float, "1.0"},
      {"1e400", NodeKind::String, "\"1e400\""},
      {"abc", NodeKind::String, "\"abc\""},
      {"'5'", NodeKind::String, "\"5\""},
      {"\"true\"", NodeKind::String, "\"true\""},
      {"!!str 5", NodeKind::String, "\"5\""},
      {"12:30", NodeKind::String, "\"12:30\""},
  };
  for (const auto& c : cases) {
    auto node = parse_yaml("v: " + c.text + "\n");
    ASSERT_TRUE(node) << c.text << ": " << node.error().display();
    const Node& value = *node->find("v");
    EXPECT_EQ(value.kind(), c.kind) << c.text;
    EXPECT_EQ(write_json_text(value), c.json) << c.text;
  }
  for (std::string_view text : {".inf", ".Inf", "+.INF"})
    EXPECT_EQ(resolve_yaml_plain(text).as_float(), INFINITY);
  EXPECT_EQ(resolve_yaml_plain("-.inf").as_float(), -INFINITY);
  EXPECT_TRUE(std::isnan(resolve_yaml_plain(".NaN").as_float()));
}

TEST(ParseYaml, PlainScalarsKeepTheirText) {
  auto node = parse_yaml("a: 0x1F\nb: ~\nc:\nd: 'q'\n");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->find("a")->plain_text(), "0x1F");
  EXPECT_EQ(node->find("b")->plain_text(), "~");
  EXPECT_TRUE(node->find("c")->is_plain());
  EXPECT_EQ(node->find("c")->plain_text(), "");
  EXPECT_FALSE(node->find("d")->is_plain());
}

TEST(ParseYaml, DocumentsAndErrors) {
  EXPECT_TRUE(parse_yaml("")->is_null());
  EXPECT_TRUE(parse_yaml("# only a comment\n")->is_null());
  EXPECT_TRUE(parse_yaml("---\n")->is_null());
  for (std::string_view text : {"a: 1\n---\nb: 2\n", "a: 1\n---\n", "--- 1\n--- 2\n"}) {
    auto node = parse_yaml(text);
    ASSERT_FALSE(node) << text;
    EXPECT_EQ(node.error().display(),
              "deserializing from YAML containing more than one document is not supported");
  }
  auto bad = parse_yaml("a: [1\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "end of sequence flow not found at line 2 column 1");
  EXPECT_FALSE(parse_yaml("a: b: c\n"));
  auto deep = parse_yaml(std::string(200, '[') + std::string(200, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_yaml(std::string(100, '[') + std::string(100, ']')));
  // Aliases may not blow a small text up into a huge tree.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'g'; ++level) {
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(level - 1);
    bomb += "]\n";
  }
  auto expanded = parse_yaml(bomb);
  ASSERT_FALSE(expanded);
  EXPECT_TRUE(expanded.error().display().starts_with("repetition limit exceeded at line 6"))
      << expanded.error().display();
}

TEST(ParseYaml, TreesKeepRepeatedKeysAliasesAndPositions) {
  auto node = parse_yaml("base: &b {x: 1}\ncopy: *b\nk: 1\nk: 2\n\xC3\xA9t\xC3\xA9: [a, b]\n");
  ASSERT_TRUE(node);
  EXPECT_EQ(write_json_text(*node), R"({"base":{"x":1},"copy":{"x":1},"k":1,"k":2,"été":["a","b"]})");
  const auto& members = std::as_const(*node).members();
  EXPECT_EQ(members[3].key_mark, (Mark{4, 1}));
  EXPECT_EQ(members[3].value.mark(), (Mark{4, 4}));
  // Columns count characters, not bytes.
  EXPECT_EQ(members[4].value.mark(), (Mark{5, 6}));
  EXPECT_EQ(members[4].value.items()[1].mark(), (Mark{5, 10}));
  EXPECT_EQ(node->origin(), Origin::Yaml);
}

TEST(ReadYaml, ScalarsFollowYaml12) {
  auto flags = read_yaml<Flags>("enabled: True\ncount: 0x1F\nratio: 2\nlabel: 123\n");
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->enabled);
  EXPECT_EQ(flags->count, 31u);
  EXPECT_EQ(flags->ratio, 2.0);
  EXPECT_EQ(flags->label, "123");  // a plain scalar read as text is its text
  EXPECT_EQ(read_yaml<Flags>("label: no\n")->label, "no");
  EXPECT_EQ(read_yaml<Flags>("label: ~\n")->label, std::nullopt);
  EXPECT_EQ(read_yaml<Flags>("label: '~'\n")->label, "~");

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"enabled: \"true\"\n", "invalid type: string \"true\", expected a boolean at line 1 column 10"},
      {"enabled: yes\n", "invalid type: string \"yes\", expected a boolean at line 1 column 10"},
      {"enabled: ~\n", "invalid type: unit value, expected a boolean at line 1 column 10"},
      {"count: -1\n", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {"count: 1.5\n", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {"count: 1e20\n",
       "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 8"},
      {"count: '5'\n", "invalid type: string \"5\", expected u32 at line 1 column 8"},
      {"count: [1]\n", "invalid type: sequence, expected u32 at line 1 column 8"},
      {"ratio: x\n", "invalid type: string \"x\", expected f64 at line 1 column 8"},
      {"label: [a]\n", "invalid type: sequence, expected a string at line 1 column 8"},
      {"label: {a: 1}\n", "invalid type: map, expected a string at line 1 column 8"},
      {"count: 1\ncount: 2\n", "duplicate field `count` at line 1 column 1"},
      {"- true\n- 1\n- 0.5\n- x\n- extra\n",
       "invalid length 5, expected sequence of 4 elements at line 1 column 1"},
      {"plain text\n", "invalid type: string \"plain text\", expected struct Flags at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(yaml_error<Flags>(text), error) << text;
}

TEST(ReadYaml, RecordsPlaceErrorsAtTheirMapping) {
  EXPECT_EQ(yaml_error<Person>("age: 3\n"), "missing field `name` at line 1 column 1");
  EXPECT_EQ(yaml_error<Person>(""), "missing field `name`");
  EXPECT_EQ(yaml_error<Team>("lead:\n  age: 1\n"), "missing field `name` at line 2 column 3");
  EXPECT_EQ(yaml_error<Team>("lead:\n  name: a\nmembers:\n- name: b\n- age: 2\n"),
            "missing field `name` at line 5 column 3");
  EXPECT_EQ(yaml_error<Team>("lead:\n  name: a\n  mode: x\n"),
            "unknown variant `x`, expected one of `ask`, `auto`, `plan` at line 3 column 9");
  EXPECT_EQ(yaml_error<Team>("lead:\n  name: a\n  mode: 5\n"),
            "unknown variant `5`, expected one of `ask`, `auto`, `plan` at line 3 column 9");
  // An empty value reads as an empty mapping or sequence; `~` does not.
  EXPECT_EQ(yaml_error<Team>("lead:\n"), "missing field `name` at line 2 column 1");
  EXPECT_EQ(yaml_error<Team>("lead: ~\n"),
            "invalid type: unit value, expected struct Person at line 1 column 7");
  auto team = read_yaml<Team>("lead: {name: a, tags:}\nmembers:\n");
  ASSERT_TRUE(team);
  EXPECT_TRUE(team->members.empty());
  EXPECT_TRUE(team->lead.tags.empty());
  EXPECT_EQ(yaml_error<Team>("lead: {name: a, tags: ~}\n"),
            "invalid type: unit value, expected a sequence at line 1 column 23");
  auto person = read_yaml<Person>("- ann\n- 40\n- [x]\n");
  ASSERT_TRUE(person);
  EXPECT_EQ(person->name, "ann");
  EXPECT_EQ(person->age, 40u);
}

TEST(ReadYaml, TaggedUnionsKeepTheYamlTypeOfScalars) {
  auto manifest = read_yaml<Manifest>(
      "checks:\n- type: rule\n  id: r1\n  section: ~\n- type: limit\n  min_chars: 10\nextra: {a: 1, b: [yes, "
      "2]}\n");
  ASSERT_TRUE(manifest) << manifest.error().display();
  ASSERT_EQ(manifest->checks.size(), 2u);
  EXPECT_EQ(std::get<Rule>(manifest->checks[0]).id, "r1");
  EXPECT_EQ(std::get<Rule>(manifest->checks[0]).section, std::nullopt);
  EXPECT_EQ(std::get<Limit>(manifest->checks[1]).min_chars, 10u);
  EXPECT_EQ(manifest->extra, nlohmann::json::parse(R"({"a":1,"b":["yes",2]})"));

  EXPECT_EQ(yaml_error<Check>("type: rule\nid: 42\n"), "invalid type: integer `42`, expected a string");
  EXPECT_EQ(yaml_error<Check>("type: limit\nmin_chars: '5'\n"), "invalid type: string \"5\", expected u32");
  EXPECT_EQ(yaml_error<Check>("type: limit\nmin_chars: -1\n"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(yaml_error<Check>("type: square\n"),
            "unknown variant `square`, expected `rule` or `limit` at line 1 column 7");
  EXPECT_EQ(yaml_error<Check>("id: x\n"), "missing field `type` at line 1 column 1");
  EXPECT_EQ(yaml_error<Check>("[rule]\n"), "invalid length 0, expected struct Rule with 2 elements");
  EXPECT_EQ(yaml_error<Check>("rule\n"),
            "invalid type: string \"rule\", expected internally tagged enum Check at line 1 column 1");
  // Inside a sequence, the sequence places what the union could not.
  EXPECT_EQ(yaml_error<Manifest>("checks:\n- type: rule\n  id: true\n"),
            "invalid type: boolean `true`, expected a string at line 2 column 1");
  EXPECT_EQ(yaml_error<Manifest>("checks: []\nextra: {a: 1, a: 2}\n"),
            "duplicate entry with key \"a\" at line 2 column 8");
}

TEST(WriteYaml, BlockStyleLikeOurFiles) {
  Node root = Node::object();
  root.push_member("name", Node::string("ann"));
  root.push_member("age", Node::unsigned_integer(40));
  Node& tags = root.push_member("tags", Node::array());
  tags.push_item(Node::string("x"));
  tags.push_item(Node::string("yes"));
  Node& nested = root.push_member("nested", Node::object());
  nested.push_member("ratio", Node::number(0.5));
  Node& list = nested.push_member("list", Node::array());
  Node& item = list.push_item(Node::object());
  item.push_member("k", Node::string("v"));
  item.push_member("n", Node());
  item.push_member("none", Node());
  Node& pair = list.push_item(Node::array());
  pair.push_item(Node::integer(-1));
  pair.push_item(Node::boolean(false));
  list.push_item(Node::array());
  nested.push_member("empty", Node::object());
  root.push_member("text", Node::string("line1\nline2"));
  root.push_member("kept", Node::string("a\n\n"));
  EXPECT_EQ(write_yaml_text(root),
            "name: ann\n"
            "age: 40\n"
            "tags:\n"
            "- x\n"
            "- 'yes'\n"
            "nested:\n"
            "  ratio: 0.5\n"
            "  list:\n"
            "  - k: v\n"
            "    'n': null\n"
            "    none: null\n"
            "  - - -1\n"
            "    - false\n"
            "  - []\n"
            "  empty: {}\n"
            "text: |-\n"
            "  line1\n"
            "  line2\n"
            "kept: |+\n"
            "  a\n"
            "\n");
  auto back = parse_yaml(write_yaml_text(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root);
  EXPECT_EQ(write_yaml_text(Node::string("x")), "x\n");
  EXPECT_EQ(write_yaml_text(Node::object()), "{}\n");
  Person person{"b", std::nullopt, {}, Mode::Plan};
  EXPECT_EQ(write_yaml(person), "name: b\ntags: []\nmode: plan\n");
}

TEST(WriteYaml, EveryStringReadsBackAsItself) {
  const std::string strings[] = {
      "",
      " ",
      "  ",
      "a ",
      " a",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "n",
      "true",
      "True",
      "FALSE",
      "null",
      "Null",
      "~",
      "123",
      "-5",
      "+1",
      "0x1F",
      "0o7",
      "0b101",
      "0123",
      "1_000",
      "1e3",
      "1.0",
      ".5",
      "1.",
      ".inf",
      "-.inf",
      ".nan",
      "- a",
      "-a",
      "-",
      "a: b",
      "a:b",
      "key:",
      ":x",
      "a #b",
      "a#b",
      "#x",
      "?",
      "? x",
      "[a]",
      "{a}",
      "a,b",
      "a[0]",
      "&x",
      "*x",
      "!x",
      "|",
      ">",
      "'",
      "\"",
      "%x",
      "@x",
      "`x",
      "a'b",
      "a\"b",
      "a\\b",
      "<<",
      "=",
      "---",
      "...",
      "--- x",
      "http://x.y/z?q=1#f",
      "\t",
      "a\tb",
      "é ü 日本",
      "line1\nline2",
      "line1\nline2\n",
      "a\n\n",
      "a\n\n\n",
      "\nleading",
      " lead\nx",
      "tab\tin\nlit",
      "x\r\ny",
      "\r",
      std::string("nul\0x", 5),
      "ctl\x01",
      "del\x7f",
      "\xC2\x85",
      "\xE2\x80\xA8",
      "\xEF\xBB\xBF"
      "bom",
      "\xC2\xA0nbsp",
      "multi\n  indented\n line",
      "x\n \ny",
      "trailing  \nx",
      "# not a comment\nx",
      "- item\n- item",
      "end\n  ",
      std::string(300, 'z'),
      "a: b\nc: d",
      "'quoted'",
      "\"dq\"",
      "back\\slash\nx",
  };
  for (const std::string& text : strings) {
    Node map = Node::object();
    map.push_member(text, Node::string(text));
    Node seq = Node::array();
    seq.push_item(Node::string(text));
    seq.push_item(map);
    for (const Node& node : {Node::string(text), map, seq}) {
      const std::string yaml = write_yaml_text(node);
      auto back = parse_yaml(yaml);
      ASSERT_TRUE(back) << "[" << text << "] wrote:\n" << yaml << back.error().display();
      EXPECT_EQ(*back, node) << "[" << text << "] wrote:\n" << yaml;
    }
  }
}

TEST(WriteYaml, OtherScalarsReadBackAsThemselves) {
  Node root = Node::array();
  for (Node node : {Node(), Node::boolean(true), Node::boolean(false),
                    Node::integer(-9223372036854775807 - 1), Node::unsigned_integer(18446744073709551615u),
                    Node::integer(7), Node::number(1.5), Node::number(1e20), Node::number(-2.5e-8),
                    Node::number(3.0), Node::number(std::numeric_limits<double>::infinity()),
                    Node::number(-std::numeric_limits<double>::infinity())}) {
    root.push_item(node);
  }
  root.push_item(Node::array());
  root.push_item(Node::object());
  auto back = parse_yaml(write_yaml_text(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root) << write_yaml_text(root);
  auto nan = parse_yaml(write_yaml_text(Node::number(NAN)));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->as_float()));
}

}  // namespace
}  // namespace tavrin::core
