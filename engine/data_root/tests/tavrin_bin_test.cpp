#include "engine/data_root/tavrin_bin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/git_repo.hpp"

namespace tavrin::engine::data_root {
namespace {

TEST(TavrinBin, PathGetsTheToolsFolderFirstAndOnce) {
  const std::filesystem::path bin = "/data/bin";
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, "/data/bin"},
      {"/usr/bin:/bin", "/data/bin:/usr/bin:/bin"},
      {"/data/bin:/usr/bin", std::nullopt},
      {"/data//bin/:/usr/bin", std::nullopt},
      {"/usr/bin:/data/bin:/bin", "/data/bin:/usr/bin:/bin"},
      {"", "/data/bin:"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(prepend_bin_to_path(path, bin), expected) << (path ? *path : "unset");
  }
}

TEST(TavrinBin, EnsureRestrictsRootAndBinToTheOwner) {
  tavrin::testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  ASSERT_TRUE(ensure_bin_dir(root.path()));
  for (const auto& dir : {root.path(), root.path() / "bin"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  tavrin::testing::TempDir other;
  std::ofstream(other.path() / "bin") << "a file";
  EXPECT_FALSE(ensure_bin_dir(other.path()));
}

}  // namespace
}  // namespace tavrin::engine::data_root
