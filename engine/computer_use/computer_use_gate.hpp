#pragma once

// Which session may see or control which application. The event bus ends a
// session's grants when the session ends, finishes an assistant turn or is
// archived, and then has the session's actions in flight cancelled.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace tavrin::engine::computer_use {

enum class GrantEndReason { SessionEnded, Archived, TurnEnded };
/// "session_ended", "archived" or "turn_ended".
std::string_view grant_end_reason_name(GrantEndReason reason);

class ComputerUseGate {
 public:
  /// Cancels a session's computer-use actions in flight.
  using CancelActions = std::function<void(const core::Uuid& session_id)>;

  explicit ComputerUseGate(CancelActions cancel_actions = {}) : cancel_actions_(std::move(cancel_actions)) {}
  ComputerUseGate(const ComputerUseGate&) = delete;
  ComputerUseGate& operator=(const ComputerUseGate&) = delete;

  /// Lets the session use the application.
  void grant(const core::Uuid& session_id, std::string application);

  /// Removes every grant of the session; true when there was any. Logs
  /// "computer use: grants of session {} ended ({})".
  bool end_session_grants(const core::Uuid& session_id, GrantEndReason reason);

  /// Asks the computer-use service to cancel the session's actions in flight;
  /// nothing when no service is attached.
  void cancel_session_actions(const core::Uuid& session_id);

  /// The applications the session may use now.
  std::set<std::string> grants(const core::Uuid& session_id) const;

 private:
  CancelActions cancel_actions_;
  mutable std::mutex mutex_;
  std::map<core::Uuid, std::set<std::string>> grants_;
};

}  // namespace tavrin::engine::computer_use
