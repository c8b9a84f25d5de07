#include "adapters/harness_manifest.hpp"

namespace tavrin::adapters {

// harness-descriptors.json. Every built-in harness is described here and
// nowhere else; the registry checks the table at its first use.
const std::string_view kHarnessDescriptorsJson = R"json({
  "schema_version": 6,
  "harnesses": [
    {
      "id": "claude-code",
      "provider": "anthropic",
      "display_name": "Claude Code",
      "abbreviation": "CC",
      "is_default": true,
      "default_color": "#ea580c",
      "default_color_var": "--color-claude",
      "default_model": null,
      "icon": "https://cdn.agentclientprotocol.com/registry/v1/latest/claude-acp.svg",
      "cli_binary": "claude",
      "latest_version_source": { "kind": "npm", "package": "@anthropic-ai/claude-code" },
      "cli_env": [],
      "skills_user_dir": "~/.claude/skills",
      "reads_shared_agents_dir": false,
      "min_version": "1.0.0",
      "installation_instructions": "Install Claude Code CLI:\n\nnpm install -g @anthropic-ai/claude-code\n\nOr visit: https://docs.anthropic.com/claude-code/installation",
      "factory": "Builtin",
      "detection": "CliVersionProbe",
      "is_dynamic": false,
      "caps": {
        "resume_transport": "CliFlag",
        "turn_delivery": "Stdin",
        "mcp_setup": "ConfigFileFlag",
        "system_prompt": "ReplaceAndAppend",
        "supports_image_attachments": true,
        "supports_permission_mode": true,
        "supports_approval_responses": false,
        "supports_model_discovery": true,
        "supports_mode_discovery": false,
        "supports_slash_command_discovery": true,
        "supports_explicit_interrupt": true,
        "supports_reasoning_effort": true,
        "supports_collaboration_mode": false,
        "mode_change_strategy": "AdapterRpc",
        "model_change_strategy": "AdapterRpc",
        "model_selection": "Discovery"
      }
    },
    {
      "id": "codex",
      "provider": "openai",
      "display_name": "Codex",
      "abbreviation": "CX",
      "is_default": false,
      "default_color": "#10a37f",
      "default_color_var": "--color-codex",
      "default_model": null,
      "icon": "https://cdn.agentclientprotocol.com/registry/v1/latest/codex-acp.svg",
      "cli_binary": "codex",
      "latest_version_source": { "kind": "github_release", "repo": "openai/codex" },
      "cli_env": [],
      "skills_user_dir": "~/.codex/skills",
      "reads_shared_agents_dir": true,
      "min_version": "0.88.0",
      "installation_instructions": "Install Codex CLI:\n\nnpm install -g @openai/codex\n\nOr visit: https://developers.openai.com/codex/cli/",
      "factory": "Builtin",
      "detection": "CliVersionProbe",
      "is_dynamic": false,
      "caps": {
        "resume_transport": "ProtocolMessage",
        "turn_delivery": "Stdin",
        "mcp_setup": "CliOverrideFlags",
        "system_prompt": "InlineAppendOnly",
        "supports_image_attachments": false,
        "supports_permission_mode": true,
        "supports_approval_responses": true,
        "supports_model_discovery": true,
        "supports_mode_discovery": false,
        "supports_slash_command_discovery": false,
        "supports_explicit_interrupt": true,
        "supports_reasoning_effort": true,
        "supports_collaboration_mode": true,
        "mode_change_strategy": "KillRespawn",
        "model_change_strategy": "KillRespawn",
        "model_selection": "Discovery"
      }
    },
    {
      "id": "gemini",
      "provider": "google",
      "display_name": "Gemini",
      "abbreviation": "GM",
      "is_default": false,
      "default_color": "#4285f4",
      "default_color_var": "--color-gemini",
      "default_model": null,
      "icon": "https://cdn.agentclientprotocol.com/registry/v1/latest/gemini.svg",
      "cli_binary": "gemini",
      "latest_version_source": { "kind": "npm", "package": "@google/gemini-cli" },
      "cli_args": ["--acp", "--skip-trust"],
      "cli_env": [
        [
          "GEMINI_CLI_TRUST_WORKSPACE",
          "true"
        ]
      ],
      "skills_user_dir": "~/.gemini/skills",
      "reads_shared_agents_dir": true,
      "min_version": "0.1.0",
      "installation_instructions": "Install Gemini CLI:\n\nnpm install -g @google/gemini-cli\n\nOr via Homebrew:\nbrew install gemini-cli\n\nOr visit: https://github.com/google-gemini/gemini-cli",
      "factory": "Acp",
      "detection": "CliVersionProbe",
      "is_dynamic": false,
      "caps": {
        "resume_transport": "ProtocolMessage",
        "turn_delivery": "Stdin",
        "mcp_setup": "Protocol",
        "system_prompt": "InlineAppendOnly",
        "supports_image_attachments": true,
        "supports_permission_mode": true,
        "supports_approval_responses": true,
        "supports_model_discovery": true,
        "supports_mode_discovery": true,
        "supports_slash_command_discovery": true,
        "supports_explicit_interrupt": true,
        "supports_reasoning_effort": false,
        "supports_collaboration_mode": false,
        "mode_change_strategy": "AdapterRpc",
        "model_change_strategy": "AdapterRpc",
        "model_selection": "Discovery"
      }
    }
  ]
}
)json";

}  // namespace tavrin::adapters
