#include "core/toml_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/record.hpp"

namespace tavrin::core {
namespace {

struct Server {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> tags;
  static constexpr std::string_view record_name = "Server";
  static void fields(auto& f, auto& self) {
    f.field("host", self.host);
    f.field("port", self.port);
    f.defaulted("tags", self.tags);
  }
};

struct Config {
  std::string title;
  std::optional<std::string> updated;
  std::optional<double> ratio;
  bool debug = false;
  std::map<std::string, Server> servers;
  static constexpr std::string_view record_name = "Config";
  static void fields(auto& f, auto& self) {
    f.field("title", self.title);
    f.field("updated", self.updated);
    f.field("ratio", self.ratio);
    f.defaulted("debug", self.debug);
    f.defaulted("servers", self.servers);
  }
};

template <class T>
std::string toml_error(std::string_view text) {
  auto result = read_toml<T>(text);
  if (result) return "read without error";
  return result.error().display();
}

TEST(ParseToml, MembersFollowTheDocument) {
  auto node = parse_toml(
      "zeta = 1\n"
      "alpha = \"a\"\n"
      "when = 1979-05-27T07:32:00Z\n"
      "day = 1979-05-27\n"
      "list = [1.5, true, [2]]\n"
      "[table]\n"
      "b = 2\n"
      "a = { y = 1, x = 2 }\n"
      "[[items]]\n"
      "name = \"first\"\n"
      "[[items]]\n"
      "name = \"second\"\n");
  ASSERT_TRUE(node) << node.error().display();
  EXPECT_EQ(write_json_text(*node),
            R"({"zeta":1,"alpha":"a","when":"1979-05-27T07:32:00Z","day":"1979-05-27","list":[1.5,true,[2]],)"
            R"("table":{"b":2,"a":{"y":1,"x":2}},"items":[{"name":"first"},{"name":"second"}]})");
  EXPECT_EQ(node->find("zeta")->kind(), NodeKind::Int);
  EXPECT_EQ(node->find("when")->kind(), NodeKind::Datetime);
  EXPECT_EQ(node->find("alpha")->mark(), (Mark{2, 9}));
  EXPECT_EQ(std::as_const(*node).members()[1].key_mark, (Mark{2, 1}));
  EXPECT_EQ(node->origin(), Origin::Toml);
}

TEST(ParseToml, SyntaxErrorsAndRepeatedKeysFail) {
  for (std::string_view text : {"a = 1\na = 2\n", "a = \n", "[t]\nx = 1\n[t]\n", "a = 'unterminated\n"}) {
    auto node = parse_toml(text);
    ASSERT_FALSE(node) << text;
    EXPECT_TRUE(node.error().message.starts_with("TOML parse error: ")) << node.error().message;
    EXPECT_TRUE(node.error().mark.known()) << text;
  }
  EXPECT_EQ(
      parse_toml("a = 1\na = 2\n").error().display(),
      "TOML parse error: Error while parsing key-value pair: cannot redefine existing integer 'a' at line 2 "
      "column 5");
}

TEST(ReadToml, RecordsReadFromTables) {
  auto config = read_toml<Config>(
      "title = \"t\"\n"
      "ratio = 2\n"
      "[servers.alpha]\n"
      "host = \"a.example\"\n"
      "port = 8080\n"
      "[servers.beta]\n"
      "host = \"b.example\"\n"
      "port = 9090\n"
      "tags = [\"x\"]\n");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->title, "t");
  EXPECT_EQ(config->ratio, 2.0);
  EXPECT_EQ(config->updated, std::nullopt);
  ASSERT_EQ(config->servers.size(), 2u);
  EXPECT_EQ(config->servers.at("beta").port, 9090);
  EXPECT_EQ(config->servers.at("beta").tags, std::vector<std::string>{"x"});
}

TEST(ReadToml, WrongValuesFailWithTheirTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"title = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string at line 1 column 9"},
      {"title = \"t\"\nupdated = 1979-05-27\n", "invalid type: map, expected a string at line 2 column 11"},
      {"title = 5\n", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"title = \"t\"\ndebug = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean at line 2 column 9"},
      {"title = \"t\"\nratio = \"x\"\n", "invalid type: string \"x\", expected f64 at line 2 column 9"},
      {"title = \"t\"\n[servers.a]\nhost = \"h\"\nport = 70000\n",
       "invalid value: integer `70000`, expected u16 at line 4 column 8"},
      {"title = \"t\"\n[servers.a]\nhost = \"h\"\nport = 1.5\n",
       "invalid type: floating point `1.5`, expected u16 at line 4 column 8"},
      {"ratio = 1.0\n", "missing field `title` at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(toml_error<Config>(text), error) << text;
}

}  // namespace
}  // namespace tavrin::core
