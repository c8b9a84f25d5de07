// Prompt attachments as files: inline images written into the user's private
// staging folder, references kept, and the staging folders themselves.

#include "adapters/prompt_attachments.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::adapters {
namespace {

using core::AttachmentInput;
using core::AttachmentType;
using testing::ScopedEnv;
using testing::TempDir;

AttachmentInput image(std::optional<std::string> data, std::optional<std::string> media_type = std::nullopt,
                      std::string path = {}) {
  AttachmentInput attachment;
  attachment.type = AttachmentType::Image;
  attachment.path = std::move(path);
  attachment.image_data = std::move(data);
  attachment.media_type = std::move(media_type);
  return attachment;
}

AttachmentInput file(std::string path, std::optional<std::uint64_t> offset = std::nullopt) {
  AttachmentInput attachment;
  attachment.type = AttachmentType::File;
  attachment.path = std::move(path);
  attachment.offset = offset;
  return attachment;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class AttachmentStaging : public ::testing::Test {
 protected:
  std::filesystem::path images() const { return dir_ / "run" / "tavrin" / "tavrin-images"; }

  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
};

TEST(ImageExtension, FollowsTheMediaTypeExactly) {
  for (auto [media, extension] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{{"image/png", "png"},
                                                                       {"image/jpeg", "jpg"},
                                                                       {"image/jpg", "jpg"},
                                                                       {"image/gif", "gif"},
                                                                       {"image/webp", "webp"},
                                                                       {"image/bmp", "bmp"},
                                                                       {"image/svg+xml", "png"},
                                                                       {"IMAGE/JPEG", "png"},
                                                                       {std::nullopt, "png"}})
    EXPECT_EQ(image_extension(media), extension) << media.value_or("none");
}

TEST_F(AttachmentStaging, InlineImagesBecomePrivateFilesAndReferencesStay) {
  auto prepared = prepare_prompt_attachments(
      {file("/src/a.rs", 4), image("QUJD", "image/jpeg"), image("QUJD", "image/webp"),
       image("QUJD", std::nullopt, "/ignored/when/data.png"),
       image(std::nullopt, std::nullopt, "/pasted/b.png"), image(std::nullopt), file(""),
       image("", "image/gif"), file("/src/b.rs")});
  ASSERT_TRUE(prepared) << prepared.error().display();
  ASSERT_EQ(prepared->files.size(), 2u);
  EXPECT_EQ(prepared->files[0].path, "/src/a.rs");
  EXPECT_EQ(prepared->files[0].offset, 4u);
  EXPECT_EQ(prepared->files[1].offset, std::nullopt);

  const auto& paths = prepared->image_paths;
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[3], "/pasted/b.png");
  for (std::size_t i : {0u, 1u, 2u, 4u}) {
    const std::filesystem::path written = paths[i];
    EXPECT_EQ(written.parent_path(), images());
    EXPECT_EQ(mode_of(written), 0600u) << written;
  }
  EXPECT_EQ(std::filesystem::path(paths[0]).extension(), ".jpg");
  EXPECT_EQ(std::filesystem::path(paths[1]).extension(), ".webp");
  EXPECT_EQ(std::filesystem::path(paths[2]).extension(), ".png");
  // The same data twice gives two files.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(testing::read_file(paths[0]), "ABC");
  EXPECT_EQ(testing::read_file(paths[4]), "");
  EXPECT_EQ(mode_of(images()), 0700u);
  EXPECT_EQ(mode_of(images().parent_path()), 0700u);
}

TEST_F(AttachmentStaging, DataThatIsNotStrictBase64FailsThePrompt) {
  for (const std::string bad : {"QUJ", "QUJD\n", "QU=D", "Q!JD"}) {
    auto prepared = prepare_prompt_attachments({image(bad)});
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error().kind, AdapterError::Kind::Protocol) << bad;
    EXPECT_TRUE(
        prepared.error().display().starts_with("Protocol error: Failed to decode base64 image data: "))
        << prepared.error().display();
  }
}

TEST_F(AttachmentStaging, TheStagingRootIsTheRuntimeFolderElseTheDataRoot) {
  EXPECT_EQ(attachment_folder_path(AttachmentFolder::Files), dir_ / "run" / "tavrin" / "tavrin-files");
  {
    ScopedEnv relative("XDG_RUNTIME_DIR", "run");
    ScopedEnv root("TAVRIN_ROOT", (dir_ / "data").string());
    EXPECT_EQ(attachment_staging_root(), dir_ / "data" / "attachments");
    auto made = ensure_attachment_folder(AttachmentFolder::Images);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(*made, dir_ / "data" / "attachments" / "tavrin-images");
    EXPECT_EQ(mode_of(*made), 0700u);
  }
}

TEST_F(AttachmentStaging, AFolderThatIsNotPrivatelyOursIsTightenedOrRefused) {
  // A folder left too open is made owner-only.
  std::filesystem::create_directories(images());
  ::chmod(images().c_str(), 0777);
  ::chmod(images().parent_path().c_str(), 0755);
  ASSERT_TRUE(ensure_attachment_folder(AttachmentFolder::Images));
  EXPECT_EQ(mode_of(images()), 0700u);
  EXPECT_EQ(mode_of(images().parent_path()), 0700u);

  // A link planted in its place is refused, and nothing is written through it.
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto files = dir_ / "run" / "tavrin" / "tavrin-files";
  std::filesystem::create_directory_symlink(elsewhere, files);
  auto refused = ensure_attachment_folder(AttachmentFolder::Files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Process I/O error: attachment folder " + files.string() +
                                           " is not a private directory of this user");

  std::filesystem::remove_all(images());
  std::filesystem::create_directory_symlink(elsewhere, images());
  auto prepared = prepare_prompt_attachments({image("QUJD")});
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace tavrin::adapters
