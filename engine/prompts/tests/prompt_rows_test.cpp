#include "engine/prompts/prompt_rows.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/sessions/session_log.hpp"
#include "engine/sessions/session_writer.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::prompts {
namespace {

using tavrin::testing::read_file;

class PromptRowsTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  // An interactive work item whose session log lies at `log`, saved to the store.
  core::WorkItemFull logged_item(const std::filesystem::path& log) {
    core::WorkItemFull w = item("prompted");
    std::get<core::InteractiveKind>(w.kind).agent.session_path = log.string();
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }

  static core::SessionRow pending_row(std::string prompt_id) {
    core::PromptPendingContent content;
    content.prompt_id = std::move(prompt_id);
    content.prompt_kind = core::PromptKind::Permission;
    content.source = core::PromptSource::Mcp;
    return core::SessionRow::make(core::RowType::PromptPending, std::move(content));
  }
};

TEST_F(PromptRowsTest, RowsGoThroughTheSessionWriterInSequenceWithTheAgentsRows) {
  const auto log = paths_.claude_sessions / "prompted.jsonl";
  std::filesystem::create_directories(log.parent_path());
  core::WorkItemFull w = logged_item(log);
  auto agent = engine::sessions::SessionWriter::open(w.id.to_string(), log, sequences_, ctx_->session_log);
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->append(core::SessionRow::make(core::RowType::Assistant, core::TextContent{"working"})));

  auto persisted = persist_mcp_prompt_row(*ctx_, w.id, pending_row("req-1"));
  ASSERT_TRUE(persisted) << persisted.error();
  EXPECT_EQ(persisted->second, 2u);
  ASSERT_TRUE(agent->append(core::SessionRow::make(core::RowType::Assistant, core::TextContent{"more"})));

  const std::string text = read_file(log);
  const auto first = text.find(R"("sequence":1)");
  const auto second = text.find(R"("type":"prompt_pending")");
  const auto third = text.find(R"("sequence":3)");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  ASSERT_FALSE(sink_->events().empty());
  EXPECT_EQ((*sink_->events().back().session()->message)["sequence"], 2);
}

TEST_F(PromptRowsTest, WithoutALogTheRowGetsASequenceButNoFile) {
  core::WorkItemFull w = item("automated");
  w.kind = core::AutomatedKind{core::Uuid::new_v4(), "nightly", 0, 1};
  ASSERT_TRUE(ctx_->work_items->save(w));
  auto persisted = persist_mcp_prompt_row(*ctx_, w.id, pending_row("req-2"));
  ASSERT_TRUE(persisted) << persisted.error();
  EXPECT_EQ(persisted->second, 1u);
}

TEST_F(PromptRowsTest, AMissingLogFolderIsAWarningAndAFailure) {
  core::WorkItemFull w = logged_item(root_dir_.path() / "gone" / "x.jsonl");
  log::ScopedCapture capture;
  auto persisted = persist_mcp_prompt_row(*ctx_, w.id, pending_row("req-3"));
  EXPECT_FALSE(persisted);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "emit_prompt_pending open temp writer failed for " + w.id.to_string() + ": "));
}

TEST_F(PromptRowsTest, ASettlingRowIsWrittenWhereverTheSessionKeepsItsLog) {
  struct Case {
    std::string name;
    std::function<core::WorkItemFull()> make;
    bool kind_pending;
    bool persisted;
    std::string warning;  ///< the start of the warning, the work item id appended
  };
  const auto logs = paths_.claude_sessions;
  std::filesystem::create_directories(logs);
  const Case cases[] = {
      {"a log file", [&] { return logged_item(logs / "settled.jsonl"); }, false, true, ""},
      {"no log path",
       [&] {
         core::WorkItemFull w = item("automated");
         w.kind = core::AutomatedKind{core::Uuid::new_v4(), "nightly", 0, 1};
         EXPECT_TRUE(ctx_->work_items->save(w));
         return w;
       },
       false, true, "Resolution for work item "},
      {"a vanished log folder", [&] { return logged_item(root_dir_.path() / "gone" / "y.jsonl"); }, false,
       false, "emit_prompt_resolved persist failed for "},
      {"a pending row, same texts", [&] { return logged_item(root_dir_.path() / "gone" / "z.jsonl"); }, true,
       false, "emit_prompt_pending persist failed for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::WorkItemFull w = c.make();
    core::PromptResolvedContent content;
    content.prompt_id = "p1";
    content.resolved_by_id = "user-1";
    log::ScopedCapture capture;
    auto value = persist_prompt_row(
        *ctx_, w.id,
        c.kind_pending ? pending_row("p1") : core::SessionRow::make(core::RowType::PromptResolved, content));
    EXPECT_EQ(value.has_value(), c.persisted);
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.contains(log::Level::Warn, c.warning + w.id.to_string())) << c.warning;
    }
    if (!c.persisted) {
      EXPECT_TRUE(
          capture.contains(log::Level::Warn, ": persistence failure: Failed to open resolution JSONL: "));
      continue;
    }
    EXPECT_EQ((*value)["sequence"], 1);
    const auto path = w.session_path();
    if (!path) continue;
    const std::string text = read_file(*path);
    EXPECT_NE(text.find(R"("resolved_by_id":"user-1")"), std::string::npos) << text;
    EXPECT_EQ(text.find("resolved_by_name"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavrin::engine::prompts
