#pragma once

// The values that pass through the agent adapter interface. The session
// lifecycle, the agent output reader and the adapters themselves own their
// full shape; what is declared here is what the interface and its current
// callers rely on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

/// Where and for whom a session is launched.
struct LaunchContext {
  std::string work_item_id;
  std::string working_directory;
};

/// How the agent process is started.
struct SpawnConfig {
  std::string cli_path;
  std::string working_directory;
  std::vector<std::string> extra_args;
  std::map<std::string, std::string> env;
};

/// What a conversation starts with.
struct ConversationSettings {
  std::optional<std::string> resume_id;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> system_prompt;
};

/// What the start of a conversation gave.
struct ConversationStart {
  std::optional<std::string> conversation_id;
};

/// One user turn.
struct UserTurn {
  std::string message;
  std::vector<std::string> image_paths;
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

/// Answers to a question, by question text.
using QuestionAnswers = std::map<std::string, std::string>;

/// A message that steers the turn in progress.
struct SteerMessage {
  std::string message;
};

/// One event parsed from an agent's output.
struct AdapterEvent {
  std::string kind;
  core::JsonValue data;
};

}  // namespace tavrin::adapters
