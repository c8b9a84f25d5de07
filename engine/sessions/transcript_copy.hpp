#pragma once

// Finding a conversation's transcript in an agent account's configuration
// folder and copying it into another account's, so the agent can resume the
// conversation there. The copy is byte for byte; the target either does not
// exist or is complete, and a different existing transcript is never
// overwritten. Both paths are kept inside the agent's transcript store.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::engine::sessions {

/// Why an account switch failed: a code, the message shown to the user and
/// optional details. Messages never carry storage or system texts.
struct SessionAccountSwitchError {
  std::string code_text;
  std::string message;
  std::optional<core::JsonValue> details_value;

  std::string_view code() const { return code_text; }
  const std::string& display() const { return message; }
  /// The details object, or an empty one.
  nlohmann::json details() const;
};

enum class CopyOutcome { Copied, AlreadyPresent };

/// The configuration folder of an agent's account: for "system" the
/// engine's CLAUDE_CONFIG_DIR / CODEX_HOME when set and not blank, else
/// `~/.claude` / `~/.codex`; for a managed account its folder under
/// `accounts_root`. None for other agents or without a home folder.
std::optional<std::filesystem::path> harness_config_home(std::string_view agent_id,
                                                         std::string_view account_id,
                                                         const std::filesystem::path& accounts_root);

/// `projects` (claude-code) or `sessions` (codex) of a configuration folder.
std::optional<std::filesystem::path> transcript_store_root(const std::filesystem::path& config_dir,
                                                           std::string_view agent_id);

/// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_conversation_id(std::string_view id);

/// The Codex rollout of a conversation under `sessions/<year>/<month>/<day>`:
/// a file named with the id first, else one whose first line (within 64 KiB)
/// holds it. Gives the path and its path relative to the sessions folder.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> find_codex_rollout(
    const std::filesystem::path& sessions_dir, std::string_view conversation_id);

/// True when `path` (a `.jsonl` file, existing or not) resolves inside the
/// agent's transcript store of `config_dir`.
bool is_transcript_inside_store(std::string_view agent_id, const std::filesystem::path& config_dir,
                                const std::filesystem::path& path);

/// Copies the source transcript to the target: published whole through an
/// exclusive temporary file and a hard link, compared when the target exists.
Result<CopyOutcome, SessionAccountSwitchError> copy_transcript(std::string_view agent_id,
                                                               const std::filesystem::path& source_dir,
                                                               const std::filesystem::path& source,
                                                               const std::filesystem::path& target_dir,
                                                               const std::filesystem::path& target);

/// Locates the session's transcript under the source account and copies it
/// to the target account (the whole procedure of a `copy` account switch).
Result<CopyOutcome, SessionAccountSwitchError> copy_session_transcript(
    std::string_view agent_id, std::string_view source_account, std::string_view target_account,
    const std::filesystem::path& accounts_root, std::string_view working_directory,
    std::string_view conversation_id);

}  // namespace tavrin::engine::sessions
