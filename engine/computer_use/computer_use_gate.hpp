#pragma once

// Which session may see or control which application. The event bus ends a
// session's grants when the session ends, finishes an assistant turn or is
// archived, and then has the session's actions in flight cancelled. A
// session whose agent is being stopped holds an ending mark: no grant lands
// while the stop runs.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace tavrin::engine::computer_use {

enum class GrantEndReason { SessionEnded, Archived, TurnEnded };
/// "session_ended", "archived" or "turn_ended".
std::string_view grant_end_reason_name(GrantEndReason reason);

class SessionEndingMark;

class ComputerUseGate {
 public:
  /// Cancels a session's computer-use actions in flight.
  using CancelActions = std::function<void(const core::Uuid& session_id)>;

  explicit ComputerUseGate(CancelActions cancel_actions = {}) : cancel_actions_(std::move(cancel_actions)) {}
  ComputerUseGate(const ComputerUseGate&) = delete;
  ComputerUseGate& operator=(const ComputerUseGate&) = delete;

  /// Lets the session use the application; false, granting nothing, while
  /// the session holds an ending mark.
  bool grant(const core::Uuid& session_id, std::string application);

  /// Removes every grant of the session; true when there was any. Logs
  /// "computer use: grants of session {} ended ({})".
  bool end_session_grants(const core::Uuid& session_id, GrantEndReason reason);

  /// Asks the computer-use service to cancel the session's actions in flight;
  /// nothing when no service is attached.
  void cancel_session_actions(const core::Uuid& session_id);

  /// The applications the session may use now.
  std::set<std::string> grants(const core::Uuid& session_id) const;

  /// True while the session holds at least one ending mark.
  bool session_ending(const core::Uuid& session_id) const;

 private:
  friend class SessionEndingMark;
  friend SessionEndingMark acquire_session_ending_mark(std::shared_ptr<ComputerUseGate> gate,
                                                       const core::Uuid& session_id);

  CancelActions cancel_actions_;
  mutable std::mutex mutex_;
  std::map<core::Uuid, std::set<std::string>> grants_;
  // Ending marks by session; marks nest, the entry goes at zero.
  std::map<core::Uuid, std::size_t> ending_;
};

/// A session's ending mark; releasing it (on destruction or `release`) ends
/// the session's grants again and drops the count. Empty when moved from or
/// made without a gate.
class SessionEndingMark {
 public:
  SessionEndingMark() = default;
  SessionEndingMark(SessionEndingMark&& other) noexcept;
  SessionEndingMark& operator=(SessionEndingMark&& other) noexcept;
  SessionEndingMark(const SessionEndingMark&) = delete;
  SessionEndingMark& operator=(const SessionEndingMark&) = delete;
  ~SessionEndingMark();

  /// Releases the mark now; nothing when already released.
  void release();

 private:
  friend SessionEndingMark acquire_session_ending_mark(std::shared_ptr<ComputerUseGate> gate,
                                                       const core::Uuid& session_id);
  SessionEndingMark(std::shared_ptr<ComputerUseGate> gate, const core::Uuid& session_id)
      : gate_(std::move(gate)), session_id_(session_id) {}

  std::shared_ptr<ComputerUseGate> gate_;
  core::Uuid session_id_;
};

/// Counts one ending mark for the session and ends its grants (reason
/// session ended). Without a gate the mark is empty and nothing happens.
SessionEndingMark acquire_session_ending_mark(std::shared_ptr<ComputerUseGate> gate,
                                              const core::Uuid& session_id);

}  // namespace tavrin::engine::computer_use
