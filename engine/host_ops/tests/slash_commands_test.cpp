// Slash command descriptions from the built-in table, command and skill files
// in the home folder and the project, the plugin naming rule, and the
// front-matter description those files carry.

#include "engine/host_ops/slash_commands.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::host_ops {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

std::string described(const std::string& description) {
  return "---\ndescription: " + description + "\n---\nbody\n";
}

class SlashCommandsTest : public ::testing::Test {
 protected:
  std::optional<std::string> description_of(const std::string& name) {
    auto infos = describe_slash_commands({name}, project_.path(), home_.path());
    return infos.at(0).description;
  }

  TempDir home_{"tavrin-home"};
  TempDir project_{"tavrin-project"};
};

TEST_F(SlashCommandsTest, BuiltInsWinAndQuotesAreRemoved) {
  write_file(project_ / ".claude/commands/review.md", described("my own review"));
  write_file(project_ / ".claude/commands/deploy.md", "---\ndescription: \"Ship it\"\n---\n");
  EXPECT_EQ(description_of("review"), "Review code changes");
  EXPECT_EQ(description_of("deploy"), "Ship it");
}

TEST_F(SlashCommandsTest, ProjectOverHomeAndSkillsOverCommands) {
  write_file(home_ / ".claude/commands/build.md", described("home command"));
  EXPECT_EQ(description_of("build"), "home command");
  write_file(project_ / ".claude/commands/build.md", described("project command"));
  EXPECT_EQ(description_of("build"), "project command");
  write_file(home_ / ".claude/skills/build/SKILL.md", described("home skill"));
  EXPECT_EQ(description_of("build"), "home skill");
  write_file(project_ / ".claude/skills/build/SKILL.md", described("project skill"));
  EXPECT_EQ(description_of("build"), "project skill");
}

TEST_F(SlashCommandsTest, UndescribedFilesAndThePluginRule) {
  write_file(project_ / ".claude/commands/plain.md", "no front matter\n");
  write_file(project_ / ".claude/commands/empty.md", "---\ndescription: \"\"\n---\n");
  write_file(project_ / ".claude/commands/x:y.md", "---\ndescription: ''\n---\n");
  EXPECT_EQ(description_of("plain"), std::nullopt);
  EXPECT_EQ(description_of("empty"), std::nullopt);
  EXPECT_EQ(description_of("x:y"), "x plugin command");
  EXPECT_EQ(description_of("a:b:c"), "a plugin command");
  EXPECT_EQ(description_of(":odd"), " plugin command");
  EXPECT_EQ(description_of("unknown"), std::nullopt);
}

TEST_F(SlashCommandsTest, OnlyFilesEndingInLowercaseMdAreCommands) {
  for (const char* name : {"notes.MD", ".md", "md"})
    write_file(project_ / ".claude/commands" / name, described(name));
  write_file(project_ / ".claude/commands/my.cmd.md", described("dotted"));
  EXPECT_EQ(description_of("notes"), std::nullopt);
  EXPECT_EQ(description_of(".md"), std::nullopt);
  EXPECT_EQ(description_of(""), std::nullopt);
  EXPECT_EQ(description_of("md"), std::nullopt);
  EXPECT_EQ(description_of("my.cmd"), "dotted");
}

TEST_F(SlashCommandsTest, SkillsNeedAFolderWithSkillMdAndLinksToFoldersCount) {
  fs::create_directories(project_ / ".claude/skills/empty");
  write_file(project_ / ".claude/skills/file-not-folder", described("nope"));
  write_file(home_ / "elsewhere/SKILL.md", described("linked skill"));
  fs::create_directories(project_ / ".claude/skills");
  fs::create_directory_symlink(home_ / "elsewhere", project_ / ".claude/skills/linked");
  EXPECT_EQ(description_of("empty"), std::nullopt);
  EXPECT_EQ(description_of("file-not-folder"), std::nullopt);
  EXPECT_EQ(description_of("linked"), "linked skill");
}

TEST_F(SlashCommandsTest, WithoutAHomeOnlyTheProjectIsRead) {
  write_file(home_ / ".claude/commands/homeonly.md", described("home"));
  write_file(project_ / ".claude/commands/proj.md", described("project"));
  auto infos = describe_slash_commands({"homeonly", "proj", "proj", "clear"}, project_.path(), std::nullopt);
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0].description, std::nullopt);
  EXPECT_EQ(infos[1].description, "project");
  EXPECT_EQ(infos[2], infos[1]);
  EXPECT_EQ(infos[3].description, "Clear conversation context");
  EXPECT_TRUE(describe_slash_commands({}, project_.path(), home_.path()).empty());
}

TEST(FrontMatterDescription, FirstNonEmptyValueOfTheLeadingBlock) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"---\ndescription: Deploy it\n---\nbody", "Deploy it"},
      {"  \n---\r\nname: x\r\ndescription: \"quoted\"\r\n---\r\n", "quoted"},
      {"---\ndescription: ''\ndescription: 'second'\n---\n", "second"},
      {"---\ndescription: \"\"\n---\n", std::nullopt},
      {"---\ndescription: never closed\n", std::nullopt},
      {"no front matter\ndescription: x\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extract_frontmatter_description(text), expected) << text;
}

TEST(HomeFromEnvironment, UnsetOrEmptyIsNoHome) {
  tavrin::testing::ScopedEnv empty("HOME", "");
  EXPECT_EQ(home_from_environment(), std::nullopt);
  tavrin::testing::ScopedEnv set("HOME", "/somewhere");
  EXPECT_EQ(home_from_environment(), fs::path("/somewhere"));
}

using Listed = std::vector<sessions::SlashCommandInfo>;

const Listed kBuiltins = {{"compact", "Compact conversation to save context"},
                          {"context", "Show context usage and token breakdown"},
                          {"cost", "Show token usage and costs"},
                          {"init", "Initialize project configuration"},
                          {"review", "Review code changes"}};

Listed after_builtins(Listed listed) {
  EXPECT_TRUE(listed.size() >= kBuiltins.size() &&
              std::equal(kBuiltins.begin(), kBuiltins.end(), listed.begin()));
  listed.erase(listed.begin(), listed.begin() + std::min(listed.size(), kBuiltins.size()));
  return listed;
}

TEST_F(SlashCommandsTest, DiscoveryWithoutAnyFoldersListsTheFiveBuiltIns) {
  EXPECT_EQ(discover_slash_commands_in_dir(project_.path(), std::nullopt), kBuiltins);
  EXPECT_EQ(discover_slash_commands_in_dir(project_.path() / "missing", home_.path()), kBuiltins);
}

TEST_F(SlashCommandsTest, DiscoveryListsEveryFolderInOrderAndWithholdsOnlyBuiltInNames) {
  struct Case {
    std::string name;
    std::vector<std::pair<fs::path, std::string>> files;  // relative to the home ("~/") or the project
    Listed expected;
  };
  const std::vector<Case> cases = {
      {"a command with a description",
       {{".claude/commands/deploy.md", described("Ship it")}},
       {{"deploy", "Ship it"}}},
      {"the extension must be exactly md",
       {{".claude/commands/Deploy.MD", described("x")}, {".claude/commands/.md", ""}},
       {}},
      {"a built-in name is withheld",
       {{".claude/commands/review.md", described("mine")},
        {".claude/skills/init/SKILL.md", described("mine")}},
       {}},
      {"a command file without front matter has no description",
       {{".claude/commands/plain.md", "just text"}},
       {{"plain", std::nullopt}}},
      {"a skill folder without SKILL.md is listed without a description",
       {{".claude/skills/tidy/notes.txt", "x"}},
       {{"tidy", std::nullopt}}},
      {"home before project, commands before skills, repeats kept",
       {{"~/.claude/skills/deploy/SKILL.md", described("home skill")},
        {".claude/commands/deploy.md", described("project command")},
        {"~/.claude/commands/deploy.md", described("home command")}},
       {{"deploy", "home command"}, {"deploy", "project command"}, {"deploy", "home skill"}}},
  };
  for (const auto& c : cases) {
    TempDir home{"tavrin-home"};
    TempDir project{"tavrin-project"};
    for (const auto& [path, text] : c.files) {
      const std::string relative = path.string();
      if (relative.starts_with("~/"))
        write_file(home.path() / relative.substr(2), text);
      else
        write_file(project.path() / relative, text);
    }
    EXPECT_EQ(after_builtins(discover_slash_commands_in_dir(project.path(), home.path())), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace tavrin::engine::host_ops
