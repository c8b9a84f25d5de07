#include "engine/terminal/terminal_preset_operations.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::terminal {
namespace {

std::vector<TerminalPreset> with_ids(std::initializer_list<const char*> ids) {
  std::vector<TerminalPreset> items;
  for (const char* id : ids) items.push_back({id, std::string("name of ") + id, "true"});
  return items;
}

TEST(TerminalPresetIds, SlugsOfNamesWithSuffixesOnClashes) {
  struct Case {
    const char* name;
    std::vector<TerminalPreset> items;
    const char* id;
  };
  const Case cases[] = {
      {"My Build (prod)", {}, "my-build-prod"},
      {"--Deploy!", {}, "deploy"},
      {"日本", {}, "preset"},
      {"日本", with_ids({"preset"}), "preset-2"},
      {"my build", with_ids({"my-build"}), "my-build-2"},
      {"my build", with_ids({"my-build", "my-build-2"}), "my-build-3"},
      {"Shell 2", {}, "shell-2"},
      {"shell", {}, "shell-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_preset_id(c.name, c.items), c.id) << c.name;
}

TEST(TerminalPresetValidation, ChecksInOrderAndCountsCharacters) {
  const auto items = with_ids({"a"});
  struct Case {
    std::string name, command;
    std::optional<std::string> editing;
    const char* code;
  };
  const Case cases[] = {
      {"", "", std::nullopt, "empty_name"},
      {std::string(41, 'n'), "", std::nullopt, "name_too_long"},
      {"n", "", std::nullopt, "empty_command"},
      {"n", std::string(401, 'c'), std::nullopt, "command_too_long"},
      {"n", "a\rb", std::nullopt, "command_has_newline"},
      {"SHELL", "x", std::nullopt, "duplicate_name"},
      {"NAME OF A", "x", std::nullopt, "duplicate_name"},
  };
  for (const auto& c : cases) {
    auto checked = validate_preset_input(c.name, c.command, items, c.editing);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code(), c.code) << c.name;
  }
  // Forty characters (not bytes), a tab, and the preset's own name when editing it pass.
  EXPECT_TRUE(validate_preset_input(std::string(40, 'n'), "a\tb", items, std::nullopt));
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "ü";
  EXPECT_TRUE(validate_preset_input(wide, "x", items, std::nullopt));
  EXPECT_TRUE(validate_preset_input("name of a", "x", items, std::string("a")));
}

TEST(TerminalPresetFile, WritesAndReadsBackWithoutTheReservedId) {
  tavrin::testing::TempDir dir;
  const auto path = dir / "terminal-presets.yaml";
  auto absent = read_terminal_presets_file(path);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(write_terminal_presets_file(path, with_ids({"one", "shell", "two"})));
  EXPECT_EQ(tavrin::testing::read_file(path).substr(0, 17), "schema_version: 1");
  auto read = read_terminal_presets_file(path);
  ASSERT_TRUE(read && read->has_value());
  ASSERT_EQ((*read)->size(), 2u);
  EXPECT_EQ((**read)[1].id, "two");
}

}  // namespace
}  // namespace tavrin::engine::terminal
