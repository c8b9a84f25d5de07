#include "core/methodology/validation_rule.hpp"

#include <gtest/gtest.h>

namespace tavrin::core::methodology {
namespace {

Result<ValidationRule, ReadError> read(std::string_view yaml) {
  return read_yaml<ValidationRule>(yaml);
}

std::string reason(std::string_view yaml) {
  auto rule = read(yaml);
  EXPECT_FALSE(rule) << yaml;
  return rule ? std::string() : rule.error().message;
}

TEST(ValidationRule, ReadsEachKindWhereverTheTagStands) {
  const MinLengthRule expected{"acceptance-long", ValidationSeverity::Warning, "Too short", "acceptance",
                               100};
  for (std::string_view yaml : {
           "type: min_length\nid: acceptance-long\nseverity: warning\nmessage: Too short\nsection_id: "
           "acceptance\n"
           "min_chars: 100\n",
           "id: acceptance-long\nseverity: warning\nmessage: Too short\nsection_id: acceptance\nmin_chars: "
           "100\n"
           "type: min_length\n",
       }) {
    auto rule = read(yaml);
    ASSERT_TRUE(rule) << rule.error().display();
    EXPECT_EQ(std::get<MinLengthRule>(*rule), expected);
  }
  EXPECT_EQ(
      read("{type: min_length, id: x, severity: error, message: m, section_id: s, min_chars: 0}").value(),
      ValidationRule(MinLengthRule{"x", ValidationSeverity::Error, "m", "s", 0}));
}

TEST(ValidationRule, OptionalSectionAndIgnoredKeys) {
  const KeywordCheckRule keywords{"kw", ValidationSeverity::Info, "m", {"must", "shall"}, std::nullopt};
  EXPECT_EQ(
      read("{type: keyword_check, id: kw, severity: info, message: m, keywords: [must, shall]}").value(),
      ValidationRule(keywords));
  EXPECT_EQ(read("{type: keyword_check, id: kw, severity: info, message: m, keywords: [must, shall], "
                 "section_id: null}")
                .value(),
            ValidationRule(keywords));
  EXPECT_EQ(
      read("{type: regex, id: r, severity: error, message: m, pattern: '^#', keywords: [x], min_chars: 1}")
          .value(),
      ValidationRule(RegexRule{"r", ValidationSeverity::Error, "m", "^#", std::nullopt}));
  EXPECT_EQ(reason("{type: min_length, id: x, severity: error, message: m, min_chars: 3}"),
            "missing field `section_id`");
}

TEST(ValidationRule, ScalarsKeepTheirYamlType) {
  struct Case {
    std::string yaml;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{type: frontmatter, id: 42, severity: error, message: m, required_fields: []}",
       "invalid type: integer `42`, expected a string"},
      {"{type: frontmatter, id: x, severity: error, message: true, required_fields: []}",
       "invalid type: boolean `true`, expected a string"},
      {"{type: frontmatter, id: x, severity: error, message: m, required_fields: [1]}",
       "invalid type: integer `1`, expected a string"},
      {"{type: Regex, id: x, severity: error, message: m, pattern: p}",
       "unknown variant `Regex`, expected one of `required_sections`, `min_length`, `keyword_check`, "
       "`regex`, "
       "`frontmatter`"},
      {"{type: regex, id: x, severity: critical, message: m, pattern: p}",
       "unknown variant `critical`, expected one of `error`, `warning`, `info`"},
      {"{type: min_length, id: x, severity: error, message: m, section_id: s, min_chars: -1}",
       "invalid value: integer `-1`, expected u32"},
      {"{type: min_length, id: x, severity: error, message: m, section_id: s, min_chars: 4294967296}",
       "invalid value: integer `4294967296`, expected u32"},
      {"{type: min_length, id: x, severity: error, message: m, section_id: s, min_chars: '100'}",
       "invalid type: string \"100\", expected u32"},
      {"{type: min_length, id: x, severity: error, message: m, section_id: s, min_chars: 1.5}",
       "invalid type: floating point `1.5`, expected u32"},
      {"{id: x, severity: error, message: m}", "missing field `type`"},
      {"{type: regex, type: regex, id: x}", "duplicate field `type`"},
      {"{type: regex, id: x, id: y, severity: error, message: m, pattern: p}", "duplicate field `id`"},
      {"[]", "missing field `type`"},
      {"just text", "invalid type: string \"just text\", expected internally tagged enum ValidationRule"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.yaml), c.expected) << c.yaml;
  EXPECT_EQ(std::get<FrontmatterRule>(read("{type: frontmatter, id: '42', severity: error, message: m, "
                                           "required_fields: []}")
                                          .value())
                .id,
            "42");
}

TEST(ValidationRule, SequenceFormListsEveryField) {
  auto rule = read("[frontmatter, fm, error, Needs fields, [title, status]]");
  ASSERT_TRUE(rule) << rule.error().display();
  EXPECT_EQ(std::get<FrontmatterRule>(*rule),
            (FrontmatterRule{"fm", ValidationSeverity::Error, "Needs fields", {"title", "status"}}));
  EXPECT_FALSE(read("[keyword_check, kw, error, m, [a]]"));
}

TEST(ValidationRule, WritesTagFirstAndNullSection) {
  EXPECT_EQ(write_json(ValidationRule(
                KeywordCheckRule{"kw", ValidationSeverity::Warning, "m", {"a"}, std::nullopt})),
            R"({"type":"keyword_check","id":"kw","severity":"warning","message":"m","keywords":["a"],)"
            R"("section_id":null})");
}

}  // namespace
}  // namespace tavrin::core::methodology
