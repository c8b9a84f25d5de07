// Errors put into a session's transcript from outside the agent's output:
// written to the session log when it can be, and always published live.

#include "engine/sessions/session_error_surfacing.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/testing/context_fixture.hpp"
#include "tests/support/files.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

class SessionErrorSurfacingTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  static core::SessionRow error_row(std::optional<std::string> code) {
    return core::SessionRow::make(
        core::RowType::Error, core::ErrorContent{"the session's MCP server did not start", std::move(code)});
  }

  SessionWriter writer_for(const std::filesystem::path& path) {
    auto writer = SessionWriter::open(session_.to_string(), path, ctx_->sequence_manager, ctx_->session_log);
    EXPECT_TRUE(writer);
    return std::move(*writer);
  }

  // The message events published for the session, as their rows.
  std::vector<json> published() const {
    std::vector<json> rows;
    for (const auto& event : sink_->events()) {
      if (const SessionEvent* e = event.session(); e && e->work_item_id == session_)
        rows.push_back(e->message.get());
    }
    return rows;
  }

  static std::size_t line_count(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  tavrin::testing::TempDir scratch_{"tavrin-surfacing"};
  std::filesystem::path log_ = scratch_.path() / "session.jsonl";
  core::Uuid session_ = core::Uuid::new_v4();
};

TEST_F(SessionErrorSurfacingTest, AWrittenRowIsPublishedWithItsSequence) {
  tavrin::testing::write_file(log_, "");
  SessionWriter writer = writer_for(log_);
  surface_session_error(error_row("mcp_tavrin_unavailable"), &writer, *ctx_->dispatcher, session_);
  EXPECT_EQ(line_count(log_), 1u);
  const auto rows = published();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].contains("sequence"));
  EXPECT_EQ(rows[0]["content"]["code"], "mcp_tavrin_unavailable");
}

TEST_F(SessionErrorSurfacingTest, WithoutAWriterTheRowIsOnlyPublished) {
  tavrin::testing::write_file(log_, "");
  surface_session_error(error_row("mcp_tavrin_unavailable"), nullptr, *ctx_->dispatcher, session_);
  EXPECT_EQ(line_count(log_), 0u);
  ASSERT_EQ(published().size(), 1u);
}

TEST_F(SessionErrorSurfacingTest, AFailedAppendIsLoggedWithTheCodeAndTheRowStillPublished) {
  struct Case {
    std::optional<std::string> code;
    std::string shown;
  };
  for (const Case& c :
       {Case{"mcp_tavrin_unavailable", "mcp_tavrin_unavailable"}, Case{std::nullopt, "none"}}) {
    core::log::ScopedCapture capture;
    // /dev/full takes the open and refuses every write. The session's real log
    // is registered, so the sequence is recovered from it and not the device.
    tavrin::testing::write_file(log_, "");
    ctx_->sequence_manager->register_session_log_path(session_.to_string(), log_.string());
    SessionWriter full = writer_for("/dev/full");
    const std::size_t before = published().size();
    surface_session_error(error_row(c.code), &full, *ctx_->dispatcher, session_);
    const auto rows = published();
    ASSERT_EQ(rows.size(), before + 1) << c.shown;
    EXPECT_FALSE(rows.back().contains("sequence")) << c.shown;
    const std::string prefix = "session-error surfacing: session-file append failed for " +
                               session_.to_string() + " (code=" + c.shown + "): ";
    bool logged = false;
    for (const auto& line : capture.lines())
      logged |= line.level == core::log::Level::Warn &&
                line.target == "tavrin_engine::session_error_surfacing" && line.message.starts_with(prefix) &&
                line.message.size() > prefix.size();
    EXPECT_TRUE(logged) << c.shown;
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions
