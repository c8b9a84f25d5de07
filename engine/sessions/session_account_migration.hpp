#pragma once

// Moving a stopped Claude Code or Codex session to another harness account
// of the same agent, so that its next launch runs under that account: in
// mode `copy` the agent's own transcript goes along (the conversation
// resumes), in mode `fresh` the saved conversation is dropped.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/sessions/transcript_copy.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::sessions {

struct SessionAccountSwitchResult {
  std::string work_item_id;
  std::string agent_id;
  std::string source_account_id;
  std::string target_account_id;
  /// "copy" or "fresh".
  std::string mode;
  /// "fresh", "copied" or "already_present".
  std::string outcome;
  bool conversation_id_cleared = false;

  static constexpr std::string_view record_name = "SessionAccountSwitchResult";
  static void fields(auto& f, auto& self) {
    f.field("work_item_id", self.work_item_id);
    f.field("agent_id", self.agent_id);
    f.field("source_account_id", self.source_account_id);
    f.field("target_account_id", self.target_account_id);
    f.field("mode", self.mode);
    f.field("outcome", self.outcome);
    f.field("conversation_id_cleared", self.conversation_id_cleared);
  }
  friend bool operator==(const SessionAccountSwitchResult&, const SessionAccountSwitchResult&) = default;
};

/// Moves the session to `target_account_id` (trimmed), checking in a fixed
/// order and failing with the first check's code and message; the session
/// start claim is held throughout and the work item lock only for the
/// commit. On success the audit event `harness_account_session_switch` is
/// appended to `global.jsonl`.
Result<SessionAccountSwitchResult, SessionAccountSwitchError> migrate_session_account(
    AppContext& ctx, std::string_view work_item_id, std::string_view target_account_id, bool fresh);

}  // namespace tavrin::engine::sessions
