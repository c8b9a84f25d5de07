#pragma once

// The capability record of a harness: what the session code may ask of it.
// Every enumerated value is written as its exact name ("CliFlag", "None", ...);
// any other text is a read error, letter case included.

#include <array>
#include <string_view>
#include <utility>

namespace tavrin::adapters {

/// How an earlier conversation is resumed.
enum class ResumeTransport { CliFlag, ProtocolMessage, None };
constexpr std::array<std::pair<ResumeTransport, std::string_view>, 3> enum_names(ResumeTransport) {
  return {{{ResumeTransport::CliFlag, "CliFlag"},
           {ResumeTransport::ProtocolMessage, "ProtocolMessage"},
           {ResumeTransport::None, "None"}}};
}

/// How a user turn reaches the running program.
enum class TurnDelivery { Stdin, SpawnArgRespawn };
constexpr std::array<std::pair<TurnDelivery, std::string_view>, 2> enum_names(TurnDelivery) {
  return {{{TurnDelivery::Stdin, "Stdin"}, {TurnDelivery::SpawnArgRespawn, "SpawnArgRespawn"}}};
}

/// How the per-launch MCP configuration reaches the program.
enum class McpSetup { ConfigFileFlag, WorkspaceConfig, Protocol, CliOverrideFlags, None };
constexpr std::array<std::pair<McpSetup, std::string_view>, 5> enum_names(McpSetup) {
  return {{{McpSetup::ConfigFileFlag, "ConfigFileFlag"},
           {McpSetup::WorkspaceConfig, "WorkspaceConfig"},
           {McpSetup::Protocol, "Protocol"},
           {McpSetup::CliOverrideFlags, "CliOverrideFlags"},
           {McpSetup::None, "None"}}};
}

/// What the harness can do with a system prompt.
enum class SystemPromptMode { ReplaceAndAppend, InlineAppendOnly, None };
constexpr std::array<std::pair<SystemPromptMode, std::string_view>, 3> enum_names(SystemPromptMode) {
  return {{{SystemPromptMode::ReplaceAndAppend, "ReplaceAndAppend"},
           {SystemPromptMode::InlineAppendOnly, "InlineAppendOnly"},
           {SystemPromptMode::None, "None"}}};
}

/// How a permission or collaboration mode change, or a model change, is applied.
enum class ChangeStrategy { AdapterRpc, KillRespawn, None };
constexpr std::array<std::pair<ChangeStrategy, std::string_view>, 3> enum_names(ChangeStrategy) {
  return {{{ChangeStrategy::AdapterRpc, "AdapterRpc"},
           {ChangeStrategy::KillRespawn, "KillRespawn"},
           {ChangeStrategy::None, "None"}}};
}
using ModeChangeStrategy = ChangeStrategy;
using ModelChangeStrategy = ChangeStrategy;

/// How the model is chosen.
enum class ModelSelectionStrategy { Discovery, FreeText, None };
constexpr std::array<std::pair<ModelSelectionStrategy, std::string_view>, 3> enum_names(
    ModelSelectionStrategy) {
  return {{{ModelSelectionStrategy::Discovery, "Discovery"},
           {ModelSelectionStrategy::FreeText, "FreeText"},
           {ModelSelectionStrategy::None, "None"}}};
}

struct Capabilities {
  ResumeTransport resume_transport = ResumeTransport::None;
  TurnDelivery turn_delivery = TurnDelivery::Stdin;
  McpSetup mcp_setup = McpSetup::None;
  SystemPromptMode system_prompt = SystemPromptMode::None;
  bool supports_image_attachments = false;
  bool supports_permission_mode = false;
  bool supports_approval_responses = false;
  bool supports_model_discovery = false;
  bool supports_mode_discovery = true;
  bool supports_slash_command_discovery = false;
  bool supports_explicit_interrupt = false;
  bool supports_reasoning_effort = false;
  bool supports_collaboration_mode = false;
  ModeChangeStrategy mode_change_strategy = ChangeStrategy::None;
  ModelChangeStrategy model_change_strategy = ChangeStrategy::None;
  ModelSelectionStrategy model_selection = ModelSelectionStrategy::None;

  static constexpr std::string_view record_name = "Capabilities";
  static void fields(auto& f, auto& self) {
    f.field("resume_transport", self.resume_transport);
    f.field("turn_delivery", self.turn_delivery);
    f.field("mcp_setup", self.mcp_setup);
    f.field("system_prompt", self.system_prompt);
    f.field("supports_image_attachments", self.supports_image_attachments);
    f.field("supports_permission_mode", self.supports_permission_mode);
    f.field("supports_approval_responses", self.supports_approval_responses);
    f.field("supports_model_discovery", self.supports_model_discovery);
    f.defaulted("supports_mode_discovery", self.supports_mode_discovery);
    f.field("supports_slash_command_discovery", self.supports_slash_command_discovery);
    f.field("supports_explicit_interrupt", self.supports_explicit_interrupt);
    f.defaulted("supports_reasoning_effort", self.supports_reasoning_effort);
    f.defaulted("supports_collaboration_mode", self.supports_collaboration_mode);
    f.defaulted("mode_change_strategy", self.mode_change_strategy);
    f.defaulted("model_change_strategy", self.model_change_strategy);
    f.defaulted("model_selection", self.model_selection);
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace tavrin::adapters
