// The entries of a prompt: staging of byte-carrying attachments into the
// private staging folder, the host-path checks for callers other than the
// window, offsets behind inserted text, and the user row's metadata.

#include "engine/sessions/message_attachments.hpp"

#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/token.hpp"
#include "engine/sessions/message_entry_offsets.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, '\0');

core::AttachmentInput inline_file(std::string name, std::string_view bytes) {
  core::AttachmentInput a;
  a.name = std::move(name);
  a.image_data = core::base64_encode(bytes);
  return a;
}

class MessageAttachmentsTest : public ::testing::Test {
 protected:
  TempDir dir_{"tavrin-attachments"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  fs::path staging_ = dir_ / "run" / "tavrin";
};

TEST_F(MessageAttachmentsTest, StagingKeepsImagesInlineAndWritesOtherBytesToAPrivateFile) {
  std::optional<std::vector<core::AttachmentInput>> list = std::vector<core::AttachmentInput>{
      inline_file("diagram.txt", kPng), inline_file("../notes/photo.png", "plain text, not a picture")};
  ASSERT_TRUE(stage_message_attachments(core::Uuid::new_v4(), list));

  const auto& image = (*list)[0];
  EXPECT_EQ(image.type, core::AttachmentType::Image);
  EXPECT_EQ(image.media_type, "image/png");
  EXPECT_EQ(image.image_data, core::base64_encode(std::string_view(kPng)));

  const auto& file = (*list)[1];
  EXPECT_EQ(file.type, core::AttachmentType::File);
  EXPECT_EQ(file.name, "photo.png") << "the name is one file name";
  EXPECT_FALSE(file.image_data);
  EXPECT_FALSE(file.upload_id);
  const fs::path written(file.path);
  EXPECT_EQ(written.parent_path().parent_path(), staging_ / "tavrin-files");
  EXPECT_EQ(tavrin::testing::read_file(written), "plain text, not a picture");
  struct stat info {};
  ASSERT_EQ(::stat(written.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(written.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(MessageAttachmentsTest, StagingRefusals) {
  struct Case {
    std::vector<core::AttachmentInput> list;
    std::string message;
  };
  std::vector<core::AttachmentInput> seven(7, inline_file("a.txt", "x"));
  core::AttachmentInput bad = inline_file("bad.bin", "");
  bad.image_data = "not base64!";
  core::AttachmentInput uploaded;
  uploaded.name = "big.zip";
  uploaded.upload_id = "u-1";
  const Case cases[] = {
      {seven, "too many attachments: 7 byte-carrying entries exceeds the 6 per-message cap"},
      {{inline_file("empty.txt", "")}, "attachment 'empty.txt' is 0 bytes; must be 1..=20971520 bytes"},
      {{bad}, "invalid attachment data for 'bad.bin': Invalid symbol 32, offset 3."},
      {{uploaded}, "attachment uploads are not available in this build"},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<core::AttachmentInput>> list = c.list;
    auto staged = stage_message_attachments(core::Uuid::new_v4(), list);
    ASSERT_FALSE(staged) << c.message;
    EXPECT_EQ(staged.error().field, "attachments");
    EXPECT_EQ(staged.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(staging_ / "tavrin-files")) << "nothing was written";

  // Six are fine, and picks by path pass untouched.
  std::vector<core::AttachmentInput> six(6, inline_file("a.txt", "x"));
  core::AttachmentInput picked;
  picked.path = "/somewhere/picked.txt";
  picked.name = "picked.txt";
  six.push_back(picked);
  std::optional<std::vector<core::AttachmentInput>> list = six;
  ASSERT_TRUE(stage_message_attachments(core::Uuid::new_v4(), list));
  EXPECT_EQ(list->back(), picked);
}

TEST_F(MessageAttachmentsTest, AStagingFolderThatIsALinkIsRefused) {
  fs::create_directories(staging_);
  ::chmod(staging_.c_str(), 0700);
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", staging_ / "tavrin-files");
  std::optional<std::vector<core::AttachmentInput>> list =
      std::vector<core::AttachmentInput>{inline_file("a.txt", "secret")};
  auto staged = stage_message_attachments(core::Uuid::new_v4(), list);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, SessionServiceError::Kind::Internal);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(MessageAttachmentsTest, HostPathsOfRemoteCallersStayInsideTheWorkingDirectory) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work / "src");
  fs::create_directories(dir_ / "secret");
  tavrin::testing::write_file(work / "src" / "a.txt", "a");
  tavrin::testing::write_file(dir_ / "secret" / "key", "k");
  fs::create_symlink(dir_ / "secret" / "key", work / "src" / "link");
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {{(work / "src" / "a.txt").string(), true},
                        {(work / "src" / ".." / ".." / "secret" / "key").string(), false},
                        {(work / "src" / "link").string(), false},
                        {"src/a.txt", false},
                        {(staging_ / "tavrin-files" / "x" / "y.txt").string(), true}};
  for (const auto& c : cases) {
    core::AttachmentInput attachment;
    attachment.path = c.path;
    attachment.name = "n";
    auto as_attachment =
        confine_host_paths(std::vector<core::AttachmentInput>{attachment}, std::nullopt, work);
    EXPECT_EQ(as_attachment.has_value(), c.allowed) << c.path;
    core::ContextItem item;
    item.kind = "file";
    item.path = c.path;
    auto as_item = confine_host_paths(std::nullopt, std::vector<core::ContextItem>{item}, work);
    EXPECT_EQ(as_item.has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(as_item.error().field, "context");
    }
  }
}

TEST(MessageEntries, OffsetsMoveBehindThePrefixSaturating) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::uint64_t> offset;
    std::uint64_t shift;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {5, 0, 5}, {5, 3, 8}, {kMax, 1, kMax}, {kMax - 5, 10, kMax}, {std::nullopt, 4, std::nullopt}};
  for (const auto& c : cases) {
    core::AttachmentInput a;
    a.offset = c.offset;
    core::ContextItem item;
    item.kind = "skill";
    item.offset = c.offset;
    auto [attachments, items] = shift_message_entry_offsets(std::vector{a}, std::vector{item}, c.shift);
    EXPECT_EQ(attachments->front().offset, c.expected);
    EXPECT_EQ(items->front().offset, c.expected);
  }
  auto [absent, empty] = shift_message_entry_offsets(std::nullopt, std::vector<core::ContextItem>{}, 3);
  EXPECT_FALSE(absent);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // UTF-16 code units: é is one, 😀 two.
  EXPECT_EQ(utf16_units("a\xc3\xa9\xf0\x9f\x98\x80"), 4u);
}

TEST(MessageEntries, RowMetadataAndPlanResponses) {
  core::JsonMap given;
  given.emplace("client_user_message_id", json("abc"));
  given.emplace("turn_input_kind", json("old"));
  auto kept = set_user_row_metadata(given, "steer", "new-id");
  EXPECT_EQ(kept.at("client_user_message_id").get(), "abc");
  EXPECT_EQ(kept.at("turn_input_kind").get(), "steer");
  given["client_user_message_id"] = json("");
  EXPECT_EQ(set_user_row_metadata(given, "start", "new-id").at("client_user_message_id").get(), "new-id");
  EXPECT_EQ(set_user_row_metadata(std::nullopt, "start", "r1").size(), 2u);

  core::JsonMap user{{"sender_type", json("user")}};
  core::JsonMap agent{{"sender_type", json("session")}};
  struct Case {
    std::optional<std::string> mode;
    std::optional<core::JsonMap> sender;
    bool response;
  };
  const Case cases[] = {{"plan", std::nullopt, true},  {"default", user, true},
                        {"default", agent, false},     {"default", core::JsonMap{}, false},
                        {"Plan", std::nullopt, false}, {std::nullopt, user, false}};
  for (const auto& c : cases) EXPECT_EQ(is_user_sender_in_mode(c.mode, c.sender), c.response);
}

TEST(MessageEntries, ImagesFromPathsAreInlinedAndUnreadableOnesGoOnWithoutData) {
  TempDir dir{"tavrin-inline"};
  tavrin::testing::write_file(dir / "shot.PNG", kPng);
  core::AttachmentInput readable{core::AttachmentType::Image, (dir / "shot.PNG").string(), "shot"};
  core::AttachmentInput missing{core::AttachmentType::Image, (dir / "gone.jpg").string(), "gone"};
  auto converted = attachments_from_input({readable, missing});
  EXPECT_EQ(converted[0].media_type, "image/png");
  EXPECT_EQ(converted[0].image_data, core::base64_encode(std::string_view(kPng)));
  EXPECT_FALSE(converted[1].image_data);
  EXPECT_FALSE(converted[1].media_type);
}

}  // namespace
}  // namespace tavrin::engine::sessions
