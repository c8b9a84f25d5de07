#include "core/methodology/variable_type.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"

namespace tavrin::core::methodology {
namespace {

TEST(VariableKinds, EachEnumerationTakesOnlyItsOwnNames) {
  EXPECT_EQ(read_yaml<VariableType>("artifact_ref").value(), VariableType::ArtifactRef);
  EXPECT_EQ(read_yaml<VariableType>("select").value(), VariableType::Select);
  EXPECT_EQ(read_yaml<InputVariableType>("select").value(), InputVariableType::Select);
  EXPECT_EQ(read_json<InputVariableType>(R"("checkbox")").value(), InputVariableType::Checkbox);

  const std::string input_names = "expected one of `text`, `select`, `checkbox`";
  const std::string variable_names = "expected one of `text`, `select`, `date`, `user`, `artifact_ref`";
  EXPECT_EQ(read_yaml<InputVariableType>("artifact_ref").error().message,
            "unknown variant `artifact_ref`, " + input_names);
  EXPECT_EQ(read_json<InputVariableType>(R"("artifact_ref")").error().message,
            "unknown variant `artifact_ref`, " + input_names);
  EXPECT_EQ(read_yaml<VariableType>("checkbox").error().message,
            "unknown variant `checkbox`, " + variable_names);
  EXPECT_EQ(read_yaml<VariableType>("Text").error().message, "unknown variant `Text`, " + variable_names);
  EXPECT_EQ(read_json<InputVariableType>(R"("Text")").error().message,
            "unknown variant `Text`, " + input_names);
}

TEST(VariableKinds, NamesCarryNoData) {
  EXPECT_EQ(read_json<InputVariableType>(R"({"text":null})").value(), InputVariableType::Text);
  auto with_data = read_json<InputVariableType>(R"({"text":5})");
  ASSERT_FALSE(with_data);
  EXPECT_TRUE(with_data.error().message.starts_with("invalid type: integer `5`"))
      << with_data.error().message;
  auto yaml_data = read_yaml<VariableType>("date: {day: 1}");
  ASSERT_FALSE(yaml_data);
  EXPECT_TRUE(yaml_data.error().message.starts_with("invalid type: map")) << yaml_data.error().message;
  EXPECT_EQ(read_json<InputVariableType>(R"({"bogus":5})").error().message,
            "unknown variant `bogus`, expected one of `text`, `select`, `checkbox`");
  EXPECT_EQ(write_json(VariableType::ArtifactRef), R"("artifact_ref")");
}

}  // namespace
}  // namespace tavrin::core::methodology
