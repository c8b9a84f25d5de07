#include "engine/sessions/session_rows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/token.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/sessions/row_images.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_outline_registry.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;
using tavrin::testing::read_file;

class SessionRowsTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override {
    build();
    std::filesystem::create_directories(log_.parent_path());
    auto writer = SessionWriter::open(session_.to_string(), log_, sequences_, ctx_->session_log);
    ASSERT_TRUE(writer);
    writer_.emplace(std::move(*writer));
  }

  std::vector<core::SessionRow> rows() const {
    std::vector<core::SessionRow> rows;
    std::string text = read_file(log_);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      auto row = parse_session_row(std::string_view(text).substr(start, end - start));
      if (row) rows.push_back(std::move(*row));
    }
    return rows;
  }

  core::Uuid session_ = core::Uuid::new_v4();
  std::filesystem::path log_ = paths_.claude_sessions / "abc.jsonl";
  std::optional<SessionWriter> writer_;
};

TEST_F(SessionRowsTest, WarningsAreWarningRowsInOrderAndPublished) {
  append_session_warning(*writer_, *ctx_->dispatcher, session_, "first");
  append_session_warning(*writer_, *ctx_->dispatcher, session_, "second");
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(stored[i].type, core::RowType::System);
    EXPECT_EQ(std::get<core::SystemContent>(stored[i].content).level, core::SystemLevel::Warning);
    EXPECT_EQ(stored[i].sequence, i + 1);
  }
  EXPECT_EQ(std::get<core::SystemContent>(stored[0].content).text, "first");
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ((*events[1].session()->message)["content"], json({{"text", "second"}, {"level", "warning"}}));
  EXPECT_EQ((*events[1].session()->message)["sequence"], 2);
}

TEST_F(SessionRowsTest, AWarningThatCannotBeWrittenIsLoggedAndNotPublished) {
  tavrin::testing::write_file(log_, "");
  sequences_->register_session_log_path("w", log_.string());
  auto full = SessionWriter::open("w", "/dev/full", sequences_, ctx_->session_log);
  ASSERT_TRUE(full);
  core::log::ScopedCapture capture;
  append_session_warning(*full, *ctx_->dispatcher, session_, "lost");
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "Failed to write session warning to session log: "));
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(SessionRowsTest, UserRowWithoutAttachmentsWritesNeitherKey) {
  auto persisted = persist_user_message(
      *writer_,
      UserMessage{"hello", std::nullopt, std::nullopt, core::JsonMap{{"turn_input_kind", json("start")}}});
  ASSERT_TRUE(persisted);
  EXPECT_EQ(persisted->row.sequence, 1u);
  const std::string line = read_file(log_);
  EXPECT_NE(line.find(R"("content":{"text":"hello"},"sequence":1,"metadata":{"turn_input_kind":"start"}})"),
            std::string::npos)
      << line;
  EXPECT_EQ((*persisted->value)["content"], json({{"text", "hello"}}));
}

TEST_F(SessionRowsTest, InlineImagesAreStoredUnderTheRowsSequence) {
  append_session_warning(*writer_, *ctx_->dispatcher, session_, "before");
  core::AttachmentInput image;
  image.type = core::AttachmentType::Image;
  image.path = "/elsewhere/shot.jpg";
  image.name = "shot.jpg";
  image.image_data = core::base64_encode(std::string_view("\xFF\xD8\xFF jpeg bytes"));
  image.media_type = "image/jpeg";
  core::AttachmentInput file;
  file.path = "/elsewhere/notes.txt";
  file.name = "notes.txt";
  auto persisted =
      persist_user_message(*writer_, UserMessage{"look", std::vector{file, image}, std::nullopt, {}});
  ASSERT_TRUE(persisted);
  ASSERT_EQ(persisted->row.sequence, 2u);
  const auto saved = log_.parent_path() / "abc_images" / "seq2_1.jpg";
  EXPECT_EQ(read_file(saved), "\xFF\xD8\xFF jpeg bytes");
  const auto& attachments = *std::get<core::UserContent>(persisted->row.content).attachments;
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].path, "/elsewhere/notes.txt");
  EXPECT_EQ(attachments[1].path, saved.string());
  EXPECT_FALSE(attachments[1].image_data);
  EXPECT_EQ(read_file(log_).find("image_data"), std::string::npos);
}

TEST_F(SessionRowsTest, ImageFailuresKeepTheEntryWithoutData) {
  core::AttachmentInput bad;
  bad.type = core::AttachmentType::Image;
  bad.path = "/x.png";
  bad.name = "x.png";
  bad.image_data = "not base64!";
  core::log::ScopedCapture capture;
  const auto stored = store_attachment_images({bad}, log_, 5);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, "/x.png");
  EXPECT_FALSE(stored[0].image_data);
  EXPECT_TRUE(capture.contains(core::log::Level::Warn, "Failed to decode base64 image data: "));
}

TEST_F(SessionRowsTest, AFailedUserRowIsTheInternalPersistenceError) {
  tavrin::testing::write_file(log_, "");
  sequences_->register_session_log_path("u", log_.string());
  auto full = SessionWriter::open("u", "/dev/full", sequences_, ctx_->session_log);
  ASSERT_TRUE(full);
  auto persisted = persist_user_message(*full, UserMessage{"hi", std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(persisted);
  EXPECT_EQ(
      persisted.error().display(),
      "Internal error: Failed to persist user message to session log: jsonl writer error: IO error: No space "
      "left on device (os error 28)");
}

TEST(SessionRows, StartedConversationIdReplacesOnlyWhenReported) {
  core::HarnessConversationState state;
  state.conversation_id = "old";
  EXPECT_EQ(record_started_conversation(state, std::nullopt).conversation_id, "old");
  EXPECT_EQ(record_started_conversation(state, std::string()).conversation_id, "old");
  EXPECT_EQ(record_started_conversation(state, std::string("new")).conversation_id, "new");
}

}  // namespace
}  // namespace tavrin::engine::sessions
