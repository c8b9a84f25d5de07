// The upload commands of the session view: arguments become the upload
// handler's parameters, a chunk is stored on this host or refused for
// another, and the handler's error texts arrive as internal errors.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/token.hpp"
#include "desktop/ipc/session_commands.hpp"
#include "desktop/tests/support/desktop_context.hpp"
#include "engine/sessions/attachment_uploads.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::desktop::ipc {
namespace {

using nlohmann::json;

class UploadCommandsTest : public ::testing::Test {
 protected:
  tavrin::testing::TempDir dir_{"tavrin-upload-commands"};
  tavrin::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
  testing::DesktopContext env_;
  AppState& state() { return *env_.shell->app; }
  engine::sessions::AttachmentUploadRegistry& uploads() { return *env_.context->attachment_uploads; }

  static json chunk_args(std::string upload_id, std::uint32_t index, std::uint32_t count, std::uint64_t total,
                         std::string_view bytes) {
    return json{{"uploadId", std::move(upload_id)},
                {"filename", "notes.txt"},
                {"kind", "file"},
                {"totalSize", total},
                {"chunkIndex", index},
                {"chunkCount", count},
                {"data", core::base64_encode(bytes)}};
  }
};

TEST_F(UploadCommandsTest, AChunkedUploadIsStagedOnThisHostForTheSessionOrPending) {
  const std::string session = core::Uuid::new_v4().to_string();
  json first = chunk_args("upload-cmd1", 0, 2, 6, "abc");
  first["sessionId"] = session;
  first["hostId"] = "";
  auto stored = session_upload_attachment(state(), first);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, (json{{"upload_id", "upload-cmd1"}, {"received", 0}}));
  json last = chunk_args("upload-cmd1", 1, 2, 6, "def");
  last["sessionId"] = session;
  auto done = session_upload_attachment(state(), last);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, (json{{"upload_id", "upload-cmd1"},
                         {"size", 6},
                         {"name", "notes.txt"},
                         {"kind", "file"},
                         {"media_type", "text/plain"}}));
  EXPECT_TRUE(uploads().claim("upload-cmd1", {"session:" + session}, core::Uuid::new_v4()));

  // An empty session id leaves the upload pending; no media type is fine.
  json pending = chunk_args("upload-cmd2", 0, 1, 1, "x");
  pending["sessionId"] = "";
  ASSERT_TRUE(session_upload_attachment(state(), pending));
  EXPECT_TRUE(uploads().claim("upload-cmd2", {"session:pending"}, core::Uuid::new_v4()));
}

TEST_F(UploadCommandsTest, RefusalsKeepTheHandlersTextOrTheArgumentError) {
  ASSERT_TRUE(session_upload_attachment(state(), chunk_args("upload-cmd3", 0, 2, 4, "ab")));
  json bad_session = chunk_args("upload-cmd4", 0, 1, 1, "x");
  bad_session["sessionId"] = "nope";
  json negative = chunk_args("upload-cmd4", 0, 1, 1, "x");
  negative["chunkIndex"] = -1;
  json missing = chunk_args("upload-cmd4", 0, 1, 1, "x");
  missing.erase("data");
  json remote = chunk_args("upload-cmd4", 0, 1, 1, "x");
  remote["hostId"] = "host-2";
  struct Case {
    json args;
    std::string message;
  };
  const Case cases[] = {
      {chunk_args("upload-cmd3", 1, 2, 4, "abc"), "size_mismatch: received 5 bytes, expected 4"},
      {bad_session, "invalid_session_id: must be a UUID"},
      {negative,
       "invalid args `chunkIndex` for command `session_upload_attachment`: invalid type: expected an "
       "unsigned "
       "integer"},
      {missing, "invalid args `data` for command `session_upload_attachment`: missing required key data"},
      {remote,
       "remote host control is not available in this build (host \"host-2\", request "
       "\"session_upload_attachment\")"},
  };
  for (const auto& c : cases) {
    auto refused = session_upload_attachment(state(), c.args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_EQ(refused.error(), CommandError::internal(c.message)) << c.args.dump();
  }
}

TEST_F(UploadCommandsTest, CancelAbandonsTheUpload) {
  ASSERT_TRUE(session_upload_attachment(state(), chunk_args("upload-cmd5", 0, 2, 2, "a")));
  auto cancelled = session_upload_cancel(state(), {{"uploadId", "upload-cmd5"}, {"hostId", nullptr}});
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(*cancelled, (json{{"upload_id", "upload-cmd5"}, {"cancelled", true}}));
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_EQ(
      session_upload_cancel(state(), {{"uploadId", "upload-cmd5"}, {"hostId", "elsewhere"}}).error().kind,
      CommandError::Kind::Internal);
}

}  // namespace
}  // namespace tavrin::desktop::ipc
