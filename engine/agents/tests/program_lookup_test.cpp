#include "engine/agents/program_lookup.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::agents {
namespace {

using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using tavrin::testing::write_script;

class ProgramLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_script(dir_ / "bin" / "agent", "echo agent");
    write_script(dir_ / "fakewhich" / "which", "echo \"$WHICH_OUTPUT\"\nexit ${WHICH_EXIT:-0}");
    std::ofstream(dir_ / "bin" / "plain") << "x";
  }
  TempDir dir_{"tavrin-lookup"};
};

TEST_F(ProgramLookupTest, PathLikeInputIsCheckedDirectlyWithoutWhich) {
  ScopedEnv path("PATH", (dir_ / "fakewhich").string());
  ScopedEnv out("WHICH_OUTPUT", "/should/not/be/used");
  EXPECT_EQ(locate_with_which((dir_ / "bin" / "agent").string()), (dir_ / "bin" / "agent").string());
  EXPECT_FALSE(locate_with_which((dir_ / "bin" / "plain").string()));
  EXPECT_FALSE(locate_with_which((dir_ / "bin").string()));
  EXPECT_TRUE(is_path_like("./agent"));
  EXPECT_TRUE(is_path_like("bin/agent"));
  EXPECT_FALSE(is_path_like("agent"));
  EXPECT_FALSE(is_path_like("agent/"));
}

TEST_F(ProgramLookupTest, RelativePathsCountFromTheWorkingDirectory) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(locate_with_which("bin/agent"), (dir_ / "bin" / "agent").string());
  EXPECT_EQ(locate_with_which("./bin/agent"), (dir_.path() / "./bin/agent").string());
  {
    ScopedEnv path("PATH", ":" + (dir_ / "fakewhich").string());
    ScopedEnv exit_code("WHICH_EXIT", "1");
    std::filesystem::copy_file(dir_ / "bin" / "agent", dir_ / "cwd-agent");
    EXPECT_EQ(find_program("cwd-agent", std::nullopt), (dir_ / "cwd-agent").string());
  }
  std::filesystem::current_path(old);
}

TEST_F(ProgramLookupTest, WhichOutputDecides) {
  ScopedEnv path("PATH", (dir_ / "fakewhich").string());
  {
    ScopedEnv out("WHICH_OUTPUT", "  /first/line  \n/second/line");
    EXPECT_EQ(locate_with_which("agent"), "/first/line");
  }
  {
    ScopedEnv out("WHICH_OUTPUT", "   ");
    EXPECT_FALSE(locate_with_which("agent"));
  }
  {
    ScopedEnv out("WHICH_OUTPUT", "/x");
    ScopedEnv exit_code("WHICH_EXIT", "1");
    EXPECT_FALSE(locate_with_which("agent"));
  }
}

TEST_F(ProgramLookupTest, FindProgramFallsBackToPathAndHonoursOverrides) {
  ScopedEnv path("PATH", (dir_ / "fakewhich").string() + ":" + (dir_ / "bin").string());
  ScopedEnv exit_code("WHICH_EXIT", "1");
  EXPECT_EQ(find_program("agent", std::nullopt), (dir_ / "bin" / "agent").string());
  EXPECT_FALSE(find_program("missing-agent", std::nullopt));
  EXPECT_FALSE(find_program("agent", (dir_ / "gone").string()));
  EXPECT_EQ(find_program("other", (dir_ / "bin" / "agent").string()), (dir_ / "bin" / "agent").string());
  EXPECT_FALSE(find_program("plain", std::nullopt));
}

TEST(ProgramLookup, RealWhichFindsNothingForAnUnknownName) {
  EXPECT_FALSE(locate_with_which("tavrin-no-such-program-xyz"));
  EXPECT_FALSE(find_program("tavrin-no-such-program-xyz", std::nullopt));
  EXPECT_TRUE(locate_with_which("sh"));
}

}  // namespace
}  // namespace tavrin::engine::agents
