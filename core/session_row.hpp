#pragma once

// One row of a session log and its JSON value.
//
// A row is the envelope (`id`, `timestamp`, `type`, optional `sequence`,
// `metadata`, `streaming`) around one content kind. The content object carries
// no tag: the row's `type` says which kind it is, and the code that writes a
// row pairs the two. The records below list their fields in the order the
// session log line writes them; the row value (`SessionRow::to_value`) is the
// same object with its keys sorted, as every in-memory JSON value is.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/node.hpp"
#include "core/record.hpp"

namespace tavrin::core {

/// A JSON object held as a map of text keys to any JSON values (tool inputs,
/// permission details, row metadata, extra entries of a context item).
using JsonMap = std::map<std::string, core::JsonValue>;

/// Kind of a row, in the order of the stored numbers 0 to 11.
enum class RowType : std::uint8_t {
  User,
  Assistant,
  Thinking,
  ToolUse,
  ToolResult,
  Error,
  System,
  Question,
  Permission,
  TurnComplete,
  PromptPending,
  PromptResolved,
};

constexpr std::array<std::pair<RowType, std::string_view>, 12> enum_names(RowType) {
  return {{{RowType::User, "user"},
           {RowType::Assistant, "assistant"},
           {RowType::Thinking, "thinking"},
           {RowType::ToolUse, "tool_use"},
           {RowType::ToolResult, "tool_result"},
           {RowType::Error, "error"},
           {RowType::System, "system"},
           {RowType::Question, "question"},
           {RowType::Permission, "permission"},
           {RowType::TurnComplete, "turn_complete"},
           {RowType::PromptPending, "prompt_pending"},
           {RowType::PromptResolved, "prompt_resolved"}}};
}

/// The tag of a row type ("user", "tool_use", ...).
std::string_view row_type_name(RowType type);

enum class AttachmentType : std::uint8_t { File, Image };

constexpr std::array<std::pair<AttachmentType, std::string_view>, 2> enum_names(AttachmentType) {
  return {{{AttachmentType::File, "file"}, {AttachmentType::Image, "image"}}};
}

enum class SystemLevel : std::uint8_t { Info, Warning };

constexpr std::array<std::pair<SystemLevel, std::string_view>, 2> enum_names(SystemLevel) {
  return {{{SystemLevel::Info, "info"}, {SystemLevel::Warning, "warning"}}};
}

enum class PromptKind : std::uint8_t { Permission, Question, Plan };

constexpr std::array<std::pair<PromptKind, std::string_view>, 3> enum_names(PromptKind) {
  return {{{PromptKind::Permission, "permission"},
           {PromptKind::Question, "question"},
           {PromptKind::Plan, "plan"}}};
}

/// Who raised a prompt.
enum class PromptSource : std::uint8_t { Mcp, Adapter, ToolUse, Orchestration };

constexpr std::array<std::pair<PromptSource, std::string_view>, 4> enum_names(PromptSource) {
  return {{{PromptSource::Mcp, "mcp"},
           {PromptSource::Adapter, "adapter"},
           {PromptSource::ToolUse, "tool_use"},
           {PromptSource::Orchestration, "orchestration"}}};
}

/// How a prompt ended.
enum class PromptResolution : std::uint8_t { Approved, Denied, Answered, Cancelled, AlwaysAllowed };

constexpr std::array<std::pair<PromptResolution, std::string_view>, 5> enum_names(PromptResolution) {
  return {{{PromptResolution::Approved, "approved"},
           {PromptResolution::Denied, "denied"},
           {PromptResolution::Answered, "answered"},
           {PromptResolution::Cancelled, "cancelled"},
           {PromptResolution::AlwaysAllowed, "always_allowed"}}};
}

enum class PermissionStatus : std::uint8_t { Pending, Approved, Denied, Cancelled };

constexpr std::array<std::pair<PermissionStatus, std::string_view>, 4> enum_names(PermissionStatus) {
  return {{{PermissionStatus::Pending, "pending"},
           {PermissionStatus::Approved, "approved"},
           {PermissionStatus::Denied, "denied"},
           {PermissionStatus::Cancelled, "cancelled"}}};
}

/// A file or image sent with a prompt.
struct AttachmentInput {
  AttachmentType type = AttachmentType::File;
  std::string path;
  std::string name;
  std::optional<std::string> image_data;
  std::optional<std::string> media_type;
  std::optional<std::string> upload_id;
  std::optional<std::uint64_t> offset;

  static constexpr std::string_view record_name = "AttachmentInput";
  static void fields(auto& f, auto& self) {
    f.field("type", self.type);
    f.field("path", self.path);
    f.field("name", self.name);
    f.field("image_data", self.image_data);
    f.field("media_type", self.media_type);
    f.field("upload_id", self.upload_id);
    f.field("offset", self.offset);
  }
  friend bool operator==(const AttachmentInput&, const AttachmentInput&) = default;
};

/// A reference attached to a prompt (a file, a task, a skill, ...); `kind`
/// says which. Its extra entries are written as further keys of the same
/// object, after the named ones; an extra key that names a field replaces
/// that field's value in the row value.
struct ContextItem {
  std::string kind;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint32_t> attachment_index;
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::string> task_id;
  std::optional<std::string> key;
  std::optional<std::string> title;
  std::optional<std::string> provider;
  std::optional<std::string> instance_id;
  std::optional<std::string> external_id;
  std::optional<std::string> url;
  std::optional<std::string> skill_id;
  std::optional<std::string> skill_name;
  std::optional<std::string> display_name;
  std::optional<std::string> revision;
  JsonMap extra;

  // The named fields; `write_value` adds the extra entries after them.
  static void named_fields(auto& f, auto& self) {
    f.field("kind", self.kind);
    f.field("offset", self.offset);
    f.field("attachment_index", self.attachment_index);
    f.field("path", self.path);
    f.field("name", self.name);
    f.field("task_id", self.task_id);
    f.field("key", self.key);
    f.field("title", self.title);
    f.field("provider", self.provider);
    f.field("instance_id", self.instance_id);
    f.field("external_id", self.external_id);
    f.field("url", self.url);
    f.field("skill_id", self.skill_id);
    f.field("skill_name", self.skill_name);
    f.field("display_name", self.display_name);
    f.field("revision", self.revision);
  }
  friend bool operator==(const ContextItem&, const ContextItem&) = default;
};

/// The object of a context item: named fields in order, then the extra
/// entries in key order.
core::Node write_value(const ContextItem& item);
/// Reads a context item: the named fields by name, every other key into
/// `extra`; a missing `kind` reads as empty. Fails on a mistyped named field
/// (a null `kind` included) or a repeated key; null leaves another named field absent.
Result<ContextItem, core::ReadError> read_value(const core::Node& node, std::type_identity<ContextItem>);

/// A fenced code block of an assistant text.
struct CodeBlock {
  std::optional<std::string> language;
  std::string code;

  static constexpr std::string_view record_name = "CodeBlock";
  static void fields(auto& f, auto& self) {
    f.field("language", self.language);
    f.field("code", self.code);
  }
  friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};

/// A prompt as the user sent it.
struct UserContent {
  std::string text;
  std::optional<std::vector<AttachmentInput>> attachments;
  std::optional<std::vector<ContextItem>> context;

  static constexpr std::string_view record_name = "User";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("attachments", self.attachments);
    f.field("context", self.context);
  }
  friend bool operator==(const UserContent&, const UserContent&) = default;
};

/// The agent's text.
struct TextContent {
  std::string text;
  std::optional<std::vector<CodeBlock>> code_blocks;

  static constexpr std::string_view record_name = "Text";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("code_blocks", self.code_blocks);
  }
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ThinkingContent {
  std::string text;
  bool collapsed = false;
  /// Byte length of the full text when `text` holds a shortened form.
  std::optional<std::uint64_t> text_original_bytes;

  static constexpr std::string_view record_name = "Thinking";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("collapsed", self.collapsed);
    f.field("text_original_bytes", self.text_original_bytes);
  }
  friend bool operator==(const ThinkingContent&, const ThinkingContent&) = default;
};

/// A tool call of the agent.
struct ToolUseContent {
  std::string tool_id;
  std::string tool_name;
  JsonMap input;

  static constexpr std::string_view record_name = "ToolUse";
  static void fields(auto& f, auto& self) {
    f.field("tool_id", self.tool_id);
    f.field("tool_name", self.tool_name);
    f.field("input", self.input);
  }
  friend bool operator==(const ToolUseContent&, const ToolUseContent&) = default;
};

struct ToolResultContent {
  std::string tool_id;
  bool success = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<std::uint64_t> additions;
  std::optional<std::uint64_t> deletions;
  std::optional<std::string> tool_name;
  /// Byte lengths of the full texts when `output` or `error` was shortened.
  std::optional<std::uint64_t> output_original_bytes;
  std::optional<std::uint64_t> error_original_bytes;

  static constexpr std::string_view record_name = "ToolResult";
  static void fields(auto& f, auto& self) {
    f.field("tool_id", self.tool_id);
    f.field("success", self.success);
    f.field("output", self.output);
    f.field("error", self.error);
    f.field("additions", self.additions);
    f.field("deletions", self.deletions);
    f.field("tool_name", self.tool_name);
    f.field("output_original_bytes", self.output_original_bytes);
    f.field("error_original_bytes", self.error_original_bytes);
  }
  friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

struct ErrorContent {
  std::string message;
  std::optional<std::string> code;
  bool recoverable = false;

  static constexpr std::string_view record_name = "Error";
  static void fields(auto& f, auto& self) {
    f.field("message", self.message);
    f.field("code", self.code);
    f.field("recoverable", self.recoverable);
  }
  friend bool operator==(const ErrorContent&, const ErrorContent&) = default;
};

/// A notice of the system; also the content of `turn_complete` rows.
struct SystemContent {
  std::string text;
  SystemLevel level = SystemLevel::Info;

  static constexpr std::string_view record_name = "System";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("level", self.level);
  }
  friend bool operator==(const SystemContent&, const SystemContent&) = default;
};

/// One choice of a question.
struct QuestionOption {
  std::string label;
  std::string value;
  std::optional<std::string> description;

  static constexpr std::string_view record_name = "QuestionOption";
  static void fields(auto& f, auto& self) {
    f.field("label", self.label);
    f.field("value", self.value);
    f.field("description", self.description);
  }
  friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};

/// One question of a batch asked together.
struct QuestionItemPayload {
  std::string text;
  std::optional<std::vector<QuestionOption>> options;
  bool allow_freeform = false;
  std::optional<std::string> header;
  std::optional<bool> multi_select;

  static constexpr std::string_view record_name = "QuestionItemPayload";
  static void fields(auto& f, auto& self) {
    f.field("text", self.text);
    f.field("options", self.options);
    f.field("allow_freeform", self.allow_freeform);
    f.field("header", self.header);
    f.field("multi_select", self.multi_select);
  }
  friend bool operator==(const QuestionItemPayload&, const QuestionItemPayload&) = default;
};

/// The content of a `question` row: a question to the user, with its answer
/// once given.
struct QuestionPayload {
  std::string question_id;
  std::string text;
  std::optional<std::vector<QuestionOption>> options;
  bool allow_freeform = false;
  std::optional<std::string> header;
  std::optional<bool> multi_select;
  std::optional<bool> answered;
  std::optional<std::string> answer;
  std::optional<std::vector<QuestionItemPayload>> questions;
  std::optional<std::string> cancelled_reason;

  static constexpr std::string_view record_name = "QuestionPayload";
  static void fields(auto& f, auto& self) {
    f.field("question_id", self.question_id);
    f.field("text", self.text);
    f.field("options", self.options);
    f.field("allow_freeform", self.allow_freeform);
    f.field("header", self.header);
    f.field("multi_select", self.multi_select);
    f.field("answered", self.answered);
    f.field("answer", self.answer);
    f.field("questions", self.questions);
    f.field("cancelled_reason", self.cancelled_reason);
  }

  /// The payload as a JSON object; unset members are left out. Never fails.
  nlohmann::json to_value() const;
  /// The options as a JSON array of `label`, `value` and, when set, `description`.
  static nlohmann::json serialize_options(const std::vector<QuestionOption>& options);

  friend bool operator==(const QuestionPayload&, const QuestionPayload&) = default;
};

/// The content of a `permission` row; the same object wherever a permission
/// request is sent.
struct PermissionPayload {
  std::string permission_id;
  std::string tool_name;
  std::string description;
  std::optional<JsonMap> details;
  PermissionStatus status = PermissionStatus::Pending;
  std::optional<std::string> responded_at;
  std::optional<std::string> cancelled_reason;

  static constexpr std::string_view record_name = "PermissionPayload";
  static void fields(auto& f, auto& self) {
    f.field("permission_id", self.permission_id);
    f.field("tool_name", self.tool_name);
    f.field("description", self.description);
    f.field("details", self.details);
    f.field("status", self.status);
    f.field("responded_at", self.responded_at);
    f.field("cancelled_reason", self.cancelled_reason);
  }

  /// The payload as a JSON object; set but empty `details` are written as {}.
  /// Never fails.
  nlohmann::json serialize() const;

  friend bool operator==(const PermissionPayload&, const PermissionPayload&) = default;
};

/// A prompt announced to the user; `payload` is always written, null included.
struct PromptPendingContent {
  std::string prompt_id;
  PromptKind prompt_kind = PromptKind::Permission;
  PromptSource source = PromptSource::Mcp;
  core::JsonValue payload;
  std::optional<std::string> cancelled_reason;

  static constexpr std::string_view record_name = "PromptPending";
  static void fields(auto& f, auto& self) {
    f.field("prompt_id", self.prompt_id);
    f.field("prompt_kind", self.prompt_kind);
    f.field("source", self.source);
    f.field("payload", self.payload);
    f.field("cancelled_reason", self.cancelled_reason);
  }
  friend bool operator==(const PromptPendingContent&, const PromptPendingContent&) = default;
};

struct PromptResolvedContent {
  std::string prompt_id;
  PromptKind prompt_kind = PromptKind::Permission;
  PromptResolution status = PromptResolution::Approved;
  std::optional<std::string> cancelled_reason;
  std::optional<std::string> resolved_by_id;
  std::optional<std::string> resolved_by_name;

  static constexpr std::string_view record_name = "PromptResolved";
  static void fields(auto& f, auto& self) {
    f.field("prompt_id", self.prompt_id);
    f.field("prompt_kind", self.prompt_kind);
    f.field("status", self.status);
    f.field("cancelled_reason", self.cancelled_reason);
    f.field("resolved_by_id", self.resolved_by_id);
    f.field("resolved_by_name", self.resolved_by_name);
  }
  friend bool operator==(const PromptResolvedContent&, const PromptResolvedContent&) = default;
};

/// The eleven content kinds, in the order of their stored numbers.
using RowContent = std::variant<UserContent, TextContent, ThinkingContent, ToolUseContent, ToolResultContent,
                                ErrorContent, SystemContent, QuestionPayload, PermissionPayload,
                                PromptPendingContent, PromptResolvedContent>;

/// The content object of any kind, fields in declared order, no tag.
core::Node write_content(const RowContent& content);

/// One row of a session log. Rows are plain values: moved or copied, never shared.
struct SessionRow {
  /// A random UUID in lowercase hyphenated text.
  std::string id;
  std::string timestamp;
  RowType type = RowType::User;
  RowContent content;
  std::optional<std::uint64_t> sequence;
  std::optional<JsonMap> metadata;
  std::optional<bool> streaming;

  /// A row with a fresh id, the current time as RFC 3339 text (offset
  /// +00:00), the given type and content, and nothing else set.
  static SessionRow make(RowType type, RowContent content);

  /// The row value: a JSON object holding `id`, `timestamp`, `type` and
  /// `content`, and `sequence`, `metadata`, `streaming` when set. The row is
  /// not changed. Never fails: every embedded value is already JSON.
  nlohmann::json to_value() const;

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

/// The row's object with its keys in declared order: `id`, `timestamp`,
/// `type`, `content`, then `sequence`, `metadata`, `streaming` when set. This
/// is also the order of the session log line.
core::Node write_value(const SessionRow& row);

}  // namespace tavrin::core
