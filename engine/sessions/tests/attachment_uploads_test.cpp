// Chunked attachment uploads: chunk rules, completion, cancel, the claim a
// prompt makes on a completed upload, and the private staging folder.

#include "engine/sessions/attachment_uploads.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/token.hpp"
#include "engine/sessions/message_attachments.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::sessions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p');

json chunk(const std::string& upload_id, std::uint64_t index, std::uint64_t count, std::uint64_t total,
           std::string_view bytes, std::string filename = "notes.md") {
  return json{{"upload_id", upload_id},
              {"filename", std::move(filename)},
              {"kind", "file"},
              {"total_size", total},
              {"chunk_index", index},
              {"chunk_count", count},
              {"data", core::base64_encode(bytes)}};
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

class AttachmentUploadsTest : public ::testing::Test {
 protected:
  TempDir dir_{"tavrin-uploads"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  fs::path folder_ = dir_ / "run" / "tavrin" / "tavrin-attachment-uploads";
  AttachmentUploadRegistry registry_;
  const std::string session_ = "session:" + core::Uuid::new_v4().to_string();

  void complete(const std::string& id, std::string_view bytes, const std::string& owner,
                std::string filename = "notes.md") {
    auto done = registry_.upload_chunk(owner, chunk(id, 0, 1, bytes.size(), bytes, std::move(filename)));
    ASSERT_TRUE(done) << done.error();
  }
};

TEST_F(AttachmentUploadsTest, ChunksInOrderCompleteAnUploadStagedPrivately) {
  // Two uploads interleave; each keeps its own bytes.
  ASSERT_EQ(*registry_.upload_chunk(session_, chunk("upload-aaaa", 0, 2, 10, "hello")),
            (json{{"upload_id", "upload-aaaa"}, {"received", 0}}));
  ASSERT_TRUE(
      registry_.upload_chunk(session_, chunk("upload-bbbb", 0, 2, kPng.size(), kPng.substr(0, 8), "d.txt")));
  auto text = registry_.upload_chunk(session_, chunk("upload-aaaa", 1, 2, 10, "world"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (json{{"upload_id", "upload-aaaa"},
                         {"size", 10},
                         {"name", "notes.md"},
                         {"kind", "file"},
                         {"media_type", "text/markdown"}}));
  auto image =
      registry_.upload_chunk(session_, chunk("upload-bbbb", 1, 2, kPng.size(), kPng.substr(8), "d.txt"));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image)["kind"], "image");
  EXPECT_EQ((*image)["media_type"], "image/png");

  struct stat st {};
  ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto claimed = registry_.claim("upload-aaaa", {session_}, core::Uuid::new_v4());
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->path.parent_path(), folder_);
  EXPECT_EQ(*read_claimed_upload(*claimed), "helloworld");
  ASSERT_EQ(::lstat(claimed->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AttachmentUploadsTest, BadChunksAreRefusedWithTheirCode) {
  ASSERT_TRUE(registry_.upload_chunk(session_, chunk("in-flight", 0, 3, 3, "a")));
  ASSERT_TRUE(registry_.upload_chunk(session_, chunk("finished", 0, 1, 1, "a")));
  const std::string big(kUploadChunkCap + 1, 'x');
  json missing_kind = chunk("upload-cccc", 0, 1, 1, "a");
  missing_kind.erase("kind");
  json bad_data = chunk("upload-cccc", 0, 1, 1, "a");
  bad_data["data"] = "!!!";
  struct Case {
    std::string owner;
    json params;
    std::string error;
  };
  const Case cases[] = {
      {session_, chunk("short", 0, 1, 1, "a"),
       "invalid_upload_id: upload_id must be 8-64 chars of [A-Za-z0-9-]"},
      {session_, chunk("has/slash/in", 0, 1, 1, "a"),
       "invalid_upload_id: upload_id must be 8-64 chars of [A-Za-z0-9-]"},
      {session_, missing_kind, "validation_error: missing required field 'kind'"},
      {session_, chunk("upload-cccc", 0, 1, 1, ""), "invalid_chunk_data: empty chunk"},
      {session_, chunk("upload-cccc", 0, 1, big.size(), big),
       "chunk_too_large: 1048577 bytes exceeds the 1048576 byte chunk cap"},
      {session_, chunk("upload-cccc", 0, 1, kUploadTotalCap + 1, "a"),
       "upload_too_large: 20971521 bytes exceeds the 20971520 byte attachment cap"},
      {session_, chunk("upload-cccc", 1, 2, 2, "a"), "upload_not_found: no in-flight upload for final chunk"},
      {session_, chunk("upload-cccc", 1, 3, 3, "a"), "upload_not_found: no in-flight upload for chunk 1"},
      {session_, chunk("upload-cccc", 3, 3, 3, "a"),
       "invalid_chunk_index: chunk 3 is outside 0..3 of the upload"},
      {session_, chunk("in-flight", 2, 3, 3, "a"), "chunk_out_of_order: expected chunk 1, got 2"},
      {session_, chunk("in-flight", 1, 3, 3, "abc"), "size_mismatch: received 4 bytes, expected 3"},
      {"session:pending", chunk("in-flight", 1, 3, 3, "a"),
       "upload_scope_mismatch: upload 'in-flight' was minted for a different target"},
      {session_, chunk("finished", 1, 2, 1, "a"), "upload_not_in_progress: upload already completed"},
      {session_, chunk("upload-dddd", 0, 1, 5, "abc"), "size_mismatch: received 3 bytes, expected 5"},
  };
  for (const auto& c : cases) {
    auto refused = registry_.upload_chunk(c.owner, c.params);
    ASSERT_FALSE(refused) << c.params.dump();
    EXPECT_EQ(refused.error(), c.error) << c.params.dump();
  }
  auto undecodable = registry_.upload_chunk(session_, bad_data);
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().starts_with("invalid_chunk_data: ")) << undecodable.error();

  // The refusals left the in-flight upload where it was: chunk 1 still fits.
  EXPECT_EQ(*registry_.upload_chunk(session_, chunk("in-flight", 1, 3, 3, "b")),
            (json{{"upload_id", "in-flight"}, {"received", 1}}));
}

TEST_F(AttachmentUploadsTest, TheRequestHandlerChoosesTheOwner) {
  const std::string id = core::Uuid::new_v4().to_string();
  json bound = chunk("upload-bound", 0, 1, 1, "a");
  bound["session_id"] = id;
  ASSERT_TRUE(handle_attachment_upload_request(registry_, "session_upload_attachment", bound));
  ASSERT_TRUE(handle_attachment_upload_request(registry_, "session_upload_attachment",
                                               chunk("upload-free", 0, 1, 1, "a")));
  EXPECT_EQ(registry_.claim("upload-bound", {"session:pending"}, core::Uuid::new_v4()).error(),
            "upload_scope_mismatch: upload 'upload-bound' was minted for a different target");
  EXPECT_TRUE(registry_.claim("upload-bound", {"session:" + id}, core::Uuid::new_v4()));
  EXPECT_TRUE(registry_.claim("upload-free", {"session:pending"}, core::Uuid::new_v4()));

  bound["session_id"] = "not-a-uuid";
  EXPECT_EQ(handle_attachment_upload_request(registry_, "session_upload_attachment", bound).error(),
            "invalid_session_id: must be a UUID");
  EXPECT_EQ(handle_attachment_upload_request(registry_, "assistant_upload_attachment", bound).error(),
            "unsupported_subtype: assistant_upload_attachment");
}

TEST_F(AttachmentUploadsTest, CancelRemovesTheUploadAndItsStagedBytes) {
  ASSERT_TRUE(registry_.upload_chunk(session_, chunk("upload-cancel", 0, 2, 2, "a")));
  EXPECT_EQ(entries_in(folder_), 1u);
  auto cancelled =
      handle_attachment_upload_request(registry_, "session_upload_cancel", {{"upload_id", "upload-cancel"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, (json{{"upload_id", "upload-cancel"}, {"cancelled", true}}));
  EXPECT_EQ(entries_in(folder_), 0u);
  EXPECT_EQ(registry_.upload_chunk(session_, chunk("upload-cancel", 1, 2, 2, "b")).error(),
            "upload_not_found: no in-flight upload for final chunk");
  EXPECT_EQ(*registry_.cancel({{"upload_id", "upload-cancel"}}),
            (json{{"upload_id", "upload-cancel"}, {"cancelled", false}}));
  EXPECT_EQ(registry_.cancel({{"upload_id", "x"}}).error(),
            "invalid_upload_id: upload_id must be 8-64 chars of [A-Za-z0-9-]");
}

TEST_F(AttachmentUploadsTest, AnUploadIsClaimedOnceUntilReleased) {
  ASSERT_TRUE(registry_.upload_chunk(session_, chunk("upload-part", 0, 2, 2, "a")));
  complete("upload-done", "bytes", "session:pending");
  struct Case {
    std::string id;
    std::string error;
  };
  ASSERT_TRUE(registry_.claim("upload-done", {session_, "session:pending"}, core::Uuid::new_v4()));
  const Case cases[] = {
      {"upload-none", "unknown_upload: no staged upload for 'upload-none' (expired or never uploaded)"},
      {"upload-part", "upload_incomplete: upload 'upload-part' is still in progress"},
      {"upload-done", "upload_already_claimed: upload 'upload-done' is already being promoted"},
  };
  for (const auto& c : cases) {
    auto refused = registry_.claim(c.id, {session_, "session:pending"}, core::Uuid::new_v4());
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.error);
  }
  registry_.release("upload-done");
  auto again = registry_.claim("upload-done", {session_, "session:pending"}, core::Uuid::new_v4());
  ASSERT_TRUE(again);
  registry_.consume("upload-done");
  EXPECT_FALSE(fs::exists(again->path));
  EXPECT_EQ(registry_.size(), 1u);
}

TEST_F(AttachmentUploadsTest, SessionsRacingForAPendingUploadGetOneClaim) {
  complete("upload-race", "bytes", "session:pending");
  std::atomic<int> won{0};
  std::vector<std::string> refusals(8);
  std::vector<std::thread> racers;
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    racers.emplace_back([&, i] {
      const std::vector<std::string> owners{"session:" + core::Uuid::new_v4().to_string(), "session:pending"};
      auto claimed = registry_.claim("upload-race", owners, core::Uuid::new_v4());
      if (claimed) {
        ++won;
      } else {
        refusals[i] = claimed.error();
      }
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(won.load(), 1);
  std::size_t refused = 0;
  for (const auto& text : refusals) {
    if (text.empty()) continue;
    ++refused;
    EXPECT_EQ(text, "upload_already_claimed: upload 'upload-race' is already being promoted");
  }
  EXPECT_EQ(refused, refusals.size() - 1);
}

TEST_F(AttachmentUploadsTest, ANonPrivateStagingFolderIsRefusedAndNothingIsWrittenThroughIt) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder_.parent_path());
  ::chmod(folder_.parent_path().c_str(), 0700);

  // A link in the folder's place.
  fs::create_directory_symlink(elsewhere, folder_);
  auto linked = registry_.upload_chunk(session_, chunk("upload-link", 0, 1, 1, "a"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "write_failed: Process I/O error: attachment folder " + folder_.string() +
                                " is not a private directory of this user");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A real folder owned by somebody else.
  fs::remove(folder_);
  fs::create_directory(folder_);
  ASSERT_EQ(::chown(folder_.c_str(), 4242, 4242), 0) << "the tests run as root";
  auto foreign = registry_.upload_chunk(session_, chunk("upload-foreign", 0, 1, 1, "a"));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().ends_with("is not a private directory of this user")) << foreign.error();
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(AttachmentUploadsTest, OldUploadsAreSwept) {
  AttachmentUploadRegistry quick(AttachmentUploadRegistry::default_folder, std::chrono::seconds(-1));
  ASSERT_TRUE(quick.upload_chunk(session_, chunk("upload-old1", 0, 1, 1, "a")));
  ASSERT_TRUE(quick.upload_chunk(session_, chunk("upload-new1", 0, 2, 2, "a")));
  EXPECT_EQ(quick.claim("upload-old1", {session_}, core::Uuid::new_v4()).error(),
            "unknown_upload: no staged upload for 'upload-old1' (expired or never uploaded)");
  EXPECT_EQ(entries_in(folder_), 1u);
}

TEST_F(AttachmentUploadsTest, StagingAPromptClaimsAndConsumesItsUploads) {
  const core::Uuid session = core::Uuid::new_v4();
  complete("upload-image", kPng, "session:pending", "diagram.txt");
  complete("upload-text1", "a plain note", "session:" + session.to_string(), "../photo.png");
  std::optional<std::vector<core::AttachmentInput>> list(std::in_place);
  for (const char* id : {"upload-image", "upload-text1"}) {
    core::AttachmentInput input;
    input.name = "given";
    input.upload_id = id;
    input.offset = 3;
    list->push_back(input);
  }
  auto staged = stage_message_attachments(session, list, &registry_);
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ((*list)[0].type, core::AttachmentType::Image);
  EXPECT_EQ((*list)[0].image_data, core::base64_encode(std::string_view(kPng)));
  EXPECT_EQ((*list)[0].media_type, "image/png");
  EXPECT_EQ((*list)[1].type, core::AttachmentType::File);
  EXPECT_EQ((*list)[1].offset, 3u);
  EXPECT_FALSE((*list)[1].upload_id);
  auto written = core::read_file((*list)[1].path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "a plain note");
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_EQ(entries_in(folder_), 0u);

  // A second message naming a consumed upload is refused; so is an upload
  // bound to another session.
  complete("upload-other", "x", "session:" + core::Uuid::new_v4().to_string());
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"upload-image",
            "unknown_upload: no staged upload for 'upload-image' (expired or never uploaded)"},
           {"upload-other",
            "upload_scope_mismatch: upload 'upload-other' was minted for a different target"}}) {
    std::optional<std::vector<core::AttachmentInput>> again(std::in_place);
    again->push_back(core::AttachmentInput{});
    again->back().upload_id = id;
    auto refused = stage_message_attachments(session, again, &registry_);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), SessionServiceError::validation("attachments", message));
  }

  // Without a registry an upload id is not available.
  std::optional<std::vector<core::AttachmentInput>> none(std::in_place);
  none->push_back(core::AttachmentInput{});
  none->back().upload_id = "upload-other";
  EXPECT_EQ(
      stage_message_attachments(session, none).error(),
      SessionServiceError::validation("attachments", "attachment uploads are not available in this build"));
}

TEST_F(AttachmentUploadsTest, AnUploadOfExactlyTheCapIsStaged) {
  const std::string mib(kUploadChunkCap, 'z');
  const std::uint32_t count = kUploadTotalCap / kUploadChunkCap;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto stored =
        registry_.upload_chunk("session:pending", chunk("upload-full", i, count, kUploadTotalCap, mib));
    ASSERT_TRUE(stored) << stored.error();
  }
  std::optional<std::vector<core::AttachmentInput>> list(std::in_place);
  list->push_back(core::AttachmentInput{});
  list->back().upload_id = "upload-full";
  ASSERT_TRUE(stage_message_attachments(core::Uuid::new_v4(), list, &registry_));
  EXPECT_EQ(fs::file_size((*list)[0].path), kUploadTotalCap);
}

}  // namespace
}  // namespace tavrin::engine::sessions
