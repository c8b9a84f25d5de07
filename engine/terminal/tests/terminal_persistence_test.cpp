#include "engine/terminal/terminal_persistence.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::terminal {
namespace {

using namespace std::chrono_literals;

TEST(TerminalPersistence, OneOwnerPerBinding) {
  tavrin::testing::TempDir root;
  auto first = TerminalPersistence::open(root.path(), "cli:machine", 100ms);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->dir(),
            root.path() / "terminal-sessions" / TerminalPersistence::binding_digest("cli:machine"));
  EXPECT_EQ(TerminalPersistence::binding_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct stat info {};
  ASSERT_EQ(::stat((*first)->dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto started = std::chrono::steady_clock::now();
  auto second = TerminalPersistence::open(root.path(), "cli:machine", 100ms);
  ASSERT_FALSE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms) << "the lock is retried before giving up";
  EXPECT_EQ(second.error(),
            "Terminal persistence is already owned by another host process: Resource temporarily unavailable "
            "(os error 11)");
  EXPECT_TRUE(TerminalPersistence::open(root.path(), "desktop:machine", 100ms))
      << "another binding, another store";

  first->reset();
  EXPECT_TRUE(TerminalPersistence::open(root.path(), "cli:machine", 100ms));
}

}  // namespace
}  // namespace tavrin::engine::terminal
