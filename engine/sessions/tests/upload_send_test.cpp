// A prompt that names a chunked upload and carries chips, sent to a live
// fake `claude` through the session lifecycle: the upload is claimed into a
// staged file the agent is pointed at, and the chips' notices are recorded.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/token.hpp"
#include "engine/mcp_http_server/server.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/sessions/attachment_uploads.hpp"
#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/process_termination.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/testing/context_fixture.hpp"
#include "engine/testing/live_claude_fixture.hpp"
#include "engine/testing/session_ops_doubles.hpp"
#include "engine/testing/test_adapters.hpp"
#include "engine/work_items/work_item_repository.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_programs.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;
using tavrin::testing::eventually;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;


class UploadSendTest : public engine::testing::LiveClaudeTest {
 protected:
  std::vector<core::SessionRow> rows_of(const core::Uuid& id) {
    std::vector<core::SessionRow> rows;
    auto stored = ctx_->work_items->load(id);
    if (!stored || !stored->session_path()) return rows;
    std::ifstream in(*stored->session_path());
    for (std::string line; std::getline(in, line);) {
      if (auto row = parse_session_row(line)) rows.push_back(std::move(*row));
    }
    return rows;
  }

  bool logged(const core::Uuid& id, std::string_view text) {
    for (const auto& row : rows_of(id)) {
      if (row.to_value().dump().find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(UploadSendTest, ALiveSessionGetsTheClaimedUploadAndTheChipNotices) {
  core::WorkItemFull w = item("upload", work_.string(), core::WorkItemStatus::Stopped);
  ctx_->persist_work_item(w);
  ASSERT_TRUE(ops_->start(w.id, "hello", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(eventually([&] {
    return logged(w.id, "echo: hello") && ctx_->work_items->load(w.id)->status == core::WorkItemStatus::Ready;
  }));

  // Uploaded before the prompt, for this session, in two chunks.
  const std::string body = "first half, second half";
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::string part = i == 0 ? body.substr(0, 11) : body.substr(11);
    auto stored = handle_attachment_upload_request(*ctx_->attachment_uploads, "session_upload_attachment",
                                                   {{"session_id", w.id.to_string()},
                                                    {"upload_id", "upload-send-1"},
                                                    {"filename", "notes.txt"},
                                                    {"kind", "file"},
                                                    {"total_size", body.size()},
                                                    {"chunk_index", i},
                                                    {"chunk_count", 2},
                                                    {"data", core::base64_encode(part)}});
    ASSERT_TRUE(stored) << stored.error();
  }

  MessageInputs inputs;
  core::AttachmentInput attachment;
  attachment.name = "notes.txt";
  attachment.upload_id = "upload-send-1";
  inputs.attachments = std::vector<core::AttachmentInput>{attachment};
  core::ContextItem skill;
  skill.kind = "skill";
  skill.skill_id = "review";
  inputs.context_items = std::vector<core::ContextItem>{skill};
  auto sent = ops_->service().send_message(w.id, "read the notes", inputs, *ops_);
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_TRUE(eventually([&] { return logged(w.id, "echo: read the notes"); }));

  EXPECT_EQ(ctx_->attachment_uploads->size(), 0u) << "the upload was consumed";
  std::optional<std::string> staged;
  for (const auto& row : rows_of(w.id)) {
    const auto* content = std::get_if<core::UserContent>(&row.content);
    if (content && content->text == "read the notes" && content->attachments)
      staged = content->attachments->front().path;
  }
  ASSERT_TRUE(staged);
  EXPECT_EQ(std::filesystem::path(*staged).parent_path().parent_path(),
            scratch_ / "run" / "tavrin" / "tavrin-files");
  std::ifstream file(*staged);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), body);
  EXPECT_NE(agent_input().find(*staged), std::string::npos) << "the agent is pointed at the staged file";
  EXPECT_TRUE(
      logged(w.id, "The host plugins layer is unavailable, so no skill was delivered with this message."));

  // Naming the same upload again is refused before anything is written.
  auto again = ops_->service().send_message(w.id, "once more", inputs, *ops_);
  ASSERT_FALSE(again);
  EXPECT_EQ(
      again.error(),
      SessionServiceError::validation(
          "attachments", "unknown_upload: no staged upload for 'upload-send-1' (expired or never uploaded)"));
  EXPECT_FALSE(logged(w.id, "once more"));
}

}  // namespace
}  // namespace tavrin::engine::sessions
