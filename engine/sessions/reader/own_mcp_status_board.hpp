#pragma once

// The latest start-up report of the system's own MCP servers ("tavrin" and
// "tavrin_internal") from any session, for the parts of the engine that watch
// whether the server comes up. Readers wait on its change notification.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/notify.hpp"

namespace tavrin::engine::sessions::reader {

class OwnMcpStatusBoard {
 public:
  struct Report {
    /// The reporting session's id (hyphenated lowercase text).
    std::string session_id;
    std::string status;
    /// RFC 3339 text in UTC.
    std::string reported_at;
    friend bool operator==(const Report&, const Report&) = default;
  };

  /// Records a report of one of the own servers; other names are ignored.
  /// True when the board changed (a new session or status for the name).
  bool offer(std::string_view server, std::string_view session_id, std::string_view status);
  /// A copy of the board.
  std::map<std::string, Report, std::less<>> snapshot() const;
  /// Woken once after a set of offers changed the board.
  core::Notify& changed() { return changed_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Report, std::less<>> reports_;
  core::Notify changed_;
};

}  // namespace tavrin::engine::sessions::reader
