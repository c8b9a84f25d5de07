#pragma once

// The capability record of a harness: what the session code may ask of it.
// The enumerated members keep their value texts ("CliFlag", "None", ...).

#include <string>
#include <string_view>

namespace tavrin::adapters {

struct Capabilities {
  std::string resume_transport = "None";
  std::string turn_delivery = "Stdin";
  std::string mcp_setup = "None";
  std::string system_prompt = "None";
  bool supports_image_attachments = false;
  bool supports_permission_mode = false;
  bool supports_approval_responses = false;
  bool supports_model_discovery = false;
  bool supports_mode_discovery = true;
  bool supports_slash_command_discovery = false;
  bool supports_explicit_interrupt = false;
  bool supports_reasoning_effort = false;
  bool supports_collaboration_mode = false;
  std::string mode_change_strategy = "None";
  std::string model_change_strategy = "None";
  std::string model_selection = "None";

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
