#pragma once

// The values that pass through the agent adapter interface. The session
// lifecycle, the agent output reader and the adapters themselves own their
// full shape; what is declared here is what the interface and its current
// callers rely on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/semver.hpp"

namespace tavrin::adapters {

/// A live agent process, owned by the session that started it.
class ManagedProcess;

/// One model a harness offers.
struct ModelOption {
  std::string value;
  std::string display_name;
  std::optional<std::string> description;

  static constexpr std::string_view record_name = "ModelOption";
  static void fields(auto& f, auto& self) {
    f.field("value", self.value);
    f.field("display_name", self.display_name);
    f.nullable("description", self.description);
  }
  friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

/// One session mode an agent announced.
struct ModeInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;

  static constexpr std::string_view record_name = "ModeInfo";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.nullable("description", self.description);
  }
  friend bool operator==(const ModeInfo&, const ModeInfo&) = default;
};

/// The modes of an agent: the current one and those available.
struct AgentModes {
  std::string current_id;
  std::vector<ModeInfo> available;

  static constexpr std::string_view record_name = "AgentModes";
  static void fields(auto& f, auto& self) {
    f.defaulted("current_id", self.current_id);
    f.defaulted("available", self.available);
  }
  friend bool operator==(const AgentModes&, const AgentModes&) = default;
};

/// What an adapter's own detection found.
struct AgentDetection {
  std::string cli_path;
  core::Semver version;
};

/// One event parsed from an agent's output (adapters/adapter_event.hpp).
struct AdapterEvent;

/// Where and for whom a session is launched.
struct LaunchContext {
  std::string work_item_id;
  std::string working_directory;
  /// The engine's loopback server port; none while it is not running.
  std::optional<std::uint16_t> loopback_port;
  /// Where `tavrin-mcp` was found; none when it was not.
  std::optional<std::string> mcp_helper;
};

/// How the agent starts the MCP helper `tavrin-mcp` for this launch.
struct McpSpawnConfig {
  std::string helper_command;
  std::vector<std::string> args;
  std::string session_id;
  /// The per-launch MCP configuration file; set only when it was written.
  std::optional<std::filesystem::path> config_file;
  /// `TAVRIN_MCP_RESTART_SECRET` and its value; set only when no file was
  /// written (the file carries it otherwise), for the adapter to hand over
  /// with the server entry.
  std::optional<std::pair<std::string, std::string>> restart_secret_env;
  std::uint16_t port = 0;
  friend bool operator==(const McpSpawnConfig&, const McpSpawnConfig&) = default;
};

/// Which of the system's own tools the agent runs without its own approval
/// prompt (Codex's per-tool approval modes).
struct ToolApprovalOverrides {
  std::vector<std::string> approve;
  std::vector<std::string> prompt;
  /// Tools named in neither list are approved.
  bool default_approve = false;
  friend bool operator==(const ToolApprovalOverrides&, const ToolApprovalOverrides&) = default;
};

/// The system prompt of a launch: a text that replaces the agent's own, a
/// file appended to it, or both. How a harness takes it is the adapter's affair.
struct SystemPromptPlan {
  std::optional<std::string> system_prompt;
  std::optional<std::filesystem::path> append_file;
  /// True when the plan is the append file alone.
  bool append_only = false;
  friend bool operator==(const SystemPromptPlan&, const SystemPromptPlan&) = default;
};

/// The saved conversation a launch resumes: the agent's conversation (or
/// thread) id and the companion entries kept with it.
struct ResumeInfo {
  std::optional<std::string> conversation_id;
  std::map<std::string, core::JsonValue> metadata;
};

/// Environment variables for an agent's own git in a working directory.
using GitEnvBuilder =
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& working_directory)>;

/// How the agent process is started.
struct SpawnConfig {
  std::string cli_path;
  std::string working_directory;
  /// The first turn's text, for harnesses that take it on the command line.
  std::optional<std::string> initial_prompt;
  ResumeInfo resume;
  /// Whether the session-title tool is offered.
  bool session_title_tool = false;
  std::optional<ToolApprovalOverrides> approval_overrides;
  std::optional<McpSpawnConfig> mcp;
  /// The MCP servers for the spawn besides the system's own: a JSON array of
  /// server records ({name, transport: {type, ...}, enabled}).
  core::JsonValue mcp_servers;
  std::optional<SystemPromptPlan> system_prompt;
  std::optional<std::string> model;
  std::string reasoning_effort;
  std::optional<std::string> permission_mode;
  /// Further folders the agent may read and write.
  std::vector<std::string> extra_dirs;
  /// Set in the agent's environment, in order (account and settings variables).
  std::vector<std::pair<std::string, std::string>> env;
  /// The variables that keep the git the agent runs from waiting for a
  /// person, for a working directory; set ahead of `env`. The engine builds
  /// them with its git command builder; none: nothing is added.
  GitEnvBuilder git_env;
};

/// What a conversation starts with.
struct ConversationSettings {
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::string working_directory;
  ResumeInfo resume;
  /// Any launch but a new session's.
  bool resuming = false;
  bool session_title_tool = false;
  std::string reasoning_effort;
};

/// What the start of a conversation gave.
struct ConversationStart {
  /// The agent's conversation id, when it reported one.
  std::optional<std::string> conversation_id;
  /// The models the agent offers, when it said.
  std::optional<std::vector<ModelOption>> models;
  /// The agent's modes, when it said.
  std::optional<AgentModes> modes;
  /// The agent's slash commands, when it said (a JSON array).
  std::optional<core::JsonValue> slash_commands;
  /// Events the start produced, applied as if the agent had printed them.
  std::vector<AdapterEvent> events;
};

/// One user turn.
struct UserTurn {
  std::string message;
  std::vector<std::string> image_paths;
  /// The turn's attachments and context items (JSON arrays of the user row's forms).
  core::JsonValue attachments;
  core::JsonValue context_items;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  /// The front end's id of the user message; sent along when not empty.
  std::optional<std::string> client_message_id;
};

/// A model chosen for the running conversation.
struct ModelChoice {
  std::string model;
};

/// An answer to a permission request.
struct PermissionDecision {
  bool allow = false;
  bool always = false;
  std::optional<std::string> message;
};

/// The answers to a question request: for each question id, the chosen
/// answer texts in the user's order (several for a multi-choice question).
using QuestionAnswers = std::map<std::string, std::vector<std::string>>;

/// A message that steers the turn in progress.
struct SteerMessage {
  std::string message;
  /// Image files, attachments and context items, as for a turn.
  std::vector<std::string> image_paths;
  core::JsonValue attachments;
  core::JsonValue context_items;
  std::optional<std::string> client_message_id;
};

}  // namespace tavrin::adapters
