// The host's files through the host operations: previews with their read limit,
// binary detection, encoding and line endings; whole-file reads with their
// 10 MiB bound; and the agent list.

#include <fmt/core.h>

#include "core/token.hpp"
#include "engine/testing/host_ops_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

using engine::testing::HostOpsTest;

using tavrin::testing::TempDir;
using tavrin::testing::write_file;

class HostOpsFilesTest : public HostOpsTest {
 protected:
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
  TempDir dir_{"tavrin-files"};
};

TEST_F(HostOpsFilesTest, APreviewReadsAtMostTheLimitAndSaysSo) {
  write_file(path("big.txt"), std::string(600'000, 'x'));
  auto big = value_of(ops_->read_file_preview(path("big.txt")));
  EXPECT_EQ(std::string(big["content"]).size(), 524'288u);
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["size"], 600'000);
  EXPECT_EQ(big["encoding"], "UTF-8");
  EXPECT_EQ(big["eol"], "");
  EXPECT_EQ(std::string(big["content_sha256"]).size(), 64u);

  // A cut inside a character drops the incomplete character.
  write_file(path("cut.txt"), std::string(524'287, 'a') + "ü" + "tail");
  auto cut = value_of(ops_->read_file_preview(path("cut.txt")));
  EXPECT_EQ(std::string(cut["content"]), std::string(524'287, 'a'));

  write_file(path("small.py"), "\xEF\xBB\xBFprint(1)\r\nprint(2)\n");
  auto small = value_of(ops_->read_file_preview(path("small.py")));
  EXPECT_EQ(small["truncated"], false);
  EXPECT_EQ(small["size"], 22);
  EXPECT_EQ(small["encoding"], "UTF-8-BOM");
  EXPECT_EQ(small["eol"], "CRLF");
  EXPECT_EQ(small["language"], "python");
}

TEST_F(HostOpsFilesTest, BinaryFilesArePreviewedAsBinaryButReadAsData) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write_file(path("image.png"), png);
  EXPECT_EQ(error_of(ops_->read_file_preview(path("image.png"))), "File appears to be binary");
  auto data = value_of(ops_->read_file_content(path("image.png")));
  EXPECT_EQ(data["data"], core::base64_encode(std::string_view(png)));
  EXPECT_EQ(data["mime_type"], "image/png");
  EXPECT_EQ(data["size"], 16);
}

TEST_F(HostOpsFilesTest, WholeFilesUpToTenMebibytes) {
  write_file(path("limit.bin"), std::string(10'485'760, 'z'));
  auto data = value_of(ops_->read_file_content(path("limit.bin")));
  EXPECT_EQ(data["size"], 10'485'760);
  EXPECT_EQ(data["mime_type"], "application/octet-stream");

  write_file(path("over.bin"), std::string(10'485'761, 'z'));
  EXPECT_EQ(error_of(ops_->read_file_content(path("over.bin"))),
            "File too large for preview (10.0 MB, max 10 MB)");
}

TEST_F(HostOpsFilesTest, MissingPathsAndFolders) {
  for (auto read : {&EngineHostOps::read_file_preview, &EngineHostOps::read_file_content}) {
    EXPECT_EQ(error_of(((*ops_).*read)(path("missing.txt"))), "File not found: " + path("missing.txt"));
    EXPECT_EQ(error_of(((*ops_).*read)(dir_.path().string())), "Path is not a file: " + dir_.path().string());
  }
}

TEST_F(HostOpsFilesTest, TheAgentListComesFromTheStorageDirectory) {
  auto defaults = value_of(ops_->get_agents(dir_.path()));
  ASSERT_TRUE(defaults.is_array());
  std::vector<std::string> ids;
  for (const auto& agent : defaults) ids.push_back(agent["id"]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "claude-code"), ids.end());

  write_file(dir_.path() / "agents.yaml", "schema_version: [\n");
  auto broken = error_of(ops_->get_agents(dir_.path()));
  EXPECT_TRUE(broken.starts_with("Failed to parse agents file: ")) << broken;
}

}  // namespace
}  // namespace tavrin::engine::host_ops
