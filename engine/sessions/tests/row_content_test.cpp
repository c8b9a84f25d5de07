// The content records of session-log rows as their line text: every key in
// its declared order, optional keys left out when unset, vocabularies as text.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/session_row.hpp"

namespace tavrin::engine::sessions {
namespace {

using nlohmann::json;

std::string line_of(const core::RowContent& content) {
  return core::write_json_text(core::write_content(content));
}

TEST(RowContentLine, EveryRecordWithAllItsKeysKeepsTheDeclaredOrder) {
  core::AttachmentInput image{
      core::AttachmentType::Image, "/s/a.png", "a.png", "QUJD", "image/png", "up-1", 3};
  core::ContextItem task;
  task.kind = "task";
  task.task_id = "T-1";
  task.title = "Fix it";
  const core::QuestionOption yes{"Yes", "y", "do it"};
  const core::QuestionItemPayload sub{"Which?", std::vector{yes}, true, "Pick", false};

  struct Case {
    const char* name;
    core::RowContent content;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"user", core::UserContent{"hi", std::vector{image}, std::vector{task}},
       R"({"text":"hi","attachments":[{"type":"image","path":"/s/a.png","name":"a.png","image_data":"QUJD",)"
       R"("media_type":"image/png","upload_id":"up-1","offset":3}],)"
       R"("context":[{"kind":"task","task_id":"T-1","title":"Fix it"}]})"},
      {"assistant", core::TextContent{"x", std::vector<core::CodeBlock>{{"sh", "ls"}}},
       R"({"text":"x","code_blocks":[{"language":"sh","code":"ls"}]})"},
      {"thinking", core::ThinkingContent{"hmm", true, 9000},
       R"({"text":"hmm","collapsed":true,"text_original_bytes":9000})"},
      {"tool_use", core::ToolUseContent{"t1", "Bash", {{"command", core::JsonValue(json("ls"))}}},
       R"({"tool_id":"t1","tool_name":"Bash","input":{"command":"ls"}})"},
      {"tool_result", core::ToolResultContent{"t1", true, "out", "err", 1, 2, "Edit", 10, 20},
       R"({"tool_id":"t1","success":true,"output":"out","error":"err","additions":1,"deletions":2,)"
       R"("tool_name":"Edit","output_original_bytes":10,"error_original_bytes":20})"},
      {"error", core::ErrorContent{"boom", "E1", false},
       R"({"message":"boom","code":"E1","recoverable":false})"},
      {"system", core::SystemContent{"note", core::SystemLevel::Warning},
       R"({"text":"note","level":"warning"})"},
      {"question",
       core::QuestionPayload{"q1", "Which?", std::vector{yes}, false, "Pick", true, true, "y",
                             std::vector{sub}, "gone"},
       R"({"question_id":"q1","text":"Which?","options":[{"label":"Yes","value":"y","description":"do it"}],)"
       R"("allow_freeform":false,"header":"Pick","multi_select":true,"answered":true,"answer":"y",)"
       R"("questions":[{"text":"Which?","options":[{"label":"Yes","value":"y","description":"do it"}],)"
       R"("allow_freeform":true,"header":"Pick","multi_select":false}],"cancelled_reason":"gone"})"},
      {"permission",
       core::PermissionPayload{"p1", "Bash", "run ls", core::JsonMap{{"cmd", core::JsonValue(json("ls"))}},
                               core::PermissionStatus::Denied, "2024-05-06T07:08:09+00:00", "no"},
       R"({"permission_id":"p1","tool_name":"Bash","description":"run ls","details":{"cmd":"ls"},)"
       R"("status":"denied","responded_at":"2024-05-06T07:08:09+00:00","cancelled_reason":"no"})"},
      {"prompt_pending",
       core::PromptPendingContent{"p1", core::PromptKind::Question, core::PromptSource::ToolUse,
                                  core::JsonValue(json({1, 2})), "mode_changed"},
       R"({"prompt_id":"p1","prompt_kind":"question","source":"tool_use","payload":[1,2],)"
       R"("cancelled_reason":"mode_changed"})"},
      {"prompt_resolved",
       core::PromptResolvedContent{"p1", core::PromptKind::Permission, core::PromptResolution::AlwaysAllowed,
                                   "x", "u1", "Ada"},
       R"({"prompt_id":"p1","prompt_kind":"permission","status":"always_allowed","cancelled_reason":"x",)"
       R"("resolved_by_id":"u1","resolved_by_name":"Ada"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.content), c.line) << c.name;
}

TEST(RowContentLine, UnsetOptionalKeysAreLeftOut) {
  core::AttachmentInput pasted{core::AttachmentType::Image,
                               "/s/b.png",
                               "b.png",
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
  struct Case {
    const char* name;
    core::RowContent content;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"user text alone", core::UserContent{"hi", std::nullopt, std::nullopt}, R"({"text":"hi"})"},
      {"present but empty attachments",
       core::UserContent{"hi", std::vector<core::AttachmentInput>{}, std::nullopt},
       R"({"text":"hi","attachments":[]})"},
      {"image without data", core::UserContent{"hi", std::vector{pasted}, std::nullopt},
       R"({"text":"hi","attachments":[{"type":"image","path":"/s/b.png","name":"b.png"}]})"},
      {"failed tool without output",
       core::ToolResultContent{.tool_id = "t1", .success = false, .error = "bad"},
       R"({"tool_id":"t1","success":false,"error":"bad"})"},
      {"waiting permission",
       core::PermissionPayload{"p1", "Bash", "", std::nullopt, core::PermissionStatus::Pending, {}, {}},
       R"({"permission_id":"p1","tool_name":"Bash","description":"","status":"pending"})"},
      {"empty texts are written", core::SystemContent{"", core::SystemLevel::Info},
       R"({"text":"","level":"info"})"},
      {"null payload is written",
       core::PromptPendingContent{"p", core::PromptKind::Plan, core::PromptSource::Mcp, {}, {}},
       R"({"prompt_id":"p","prompt_kind":"plan","source":"mcp","payload":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.content), c.line) << c.name;
}

}  // namespace
}  // namespace tavrin::engine::sessions
