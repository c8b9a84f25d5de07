#pragma once

// The only way a row enters a session log.
//
// An append takes the session's write lock, draws the session's next sequence
// number, writes the row with that number as one line and feeds the session's
// live outline the same line. Any number of writers may exist for one session
// at once (short-lived ones opened on the log path, the launch's one around
// its session file); the write lock serialises them, so within the process the
// lines of a session are in increasing sequence order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/async_lock.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"
#include "engine/sessions/session_file.hpp"
#include "engine/sessions/session_write_coordinator.hpp"

namespace tavrin::engine::cloud {
class SequenceManager;
}

namespace tavrin::engine::sessions {

/// Why a row could not be appended.
struct SessionWriterError {
  enum class Kind { Session, Jsonl, Serialize };
  Kind kind = Kind::Jsonl;
  /// The text inside the display text.
  std::string text;
  /// "session writer error: {}", "jsonl writer error: {}" or "serialize error: {}".
  std::string message;

  static SessionWriterError session(std::string text);
  static SessionWriterError jsonl(std::string text);
  static SessionWriterError serialize(std::string text);

  /// "session", "jsonl" or "serialize".
  std::string_view code() const;
  const std::string& display() const { return message; }
};

/// A row as it was appended.
struct AppendedRow {
  std::uint64_t sequence = 0;
  /// The row with its `sequence` set.
  core::SessionRow row;
};

class SessionWriter {
 public:
  /// Opens `log_path` for appending (created 0666 before the umask when
  /// missing, never truncated), registers it for the session with the
  /// sequence manager (the first registration wins) and recovers the
  /// session's counter from it once. Fails with a Jsonl error around
  /// "IO error: {}"; nothing is registered then.
  static Result<SessionWriter, SessionWriterError> open(std::string session_id,
                                                        std::filesystem::path log_path,
                                                        std::shared_ptr<cloud::SequenceManager> sequences,
                                                        std::shared_ptr<SessionLogServices> services);

  /// The writer of a launch, around the session file it opened; registers and
  /// recovers as `open` does. Cannot fail.
  static SessionWriter with_session_file(SessionFile file, std::string session_id,
                                         std::shared_ptr<cloud::SequenceManager> sequences,
                                         std::shared_ptr<SessionLogServices> services);

  SessionWriter(SessionWriter&&) noexcept = default;
  SessionWriter& operator=(SessionWriter&&) noexcept = default;

  /// Appends one row under the session's write lock with the session's next
  /// number. A failed write gives its error and loses the number (the
  /// session's numbers then have a gap); the outline is fed only on success.
  Result<AppendedRow, SessionWriterError> append(core::SessionRow row);

  // The steps of an append, for the session's own parts that need work
  // between drawing the number and writing the line: they hold
  // `session_lock()` from before `draw_sequence()` until after `write_line()`.

  const std::string& session_id() const { return session_id_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  /// The session's write lock (not acquired).
  std::shared_ptr<core::AsyncMutex> session_lock() const;
  /// The session's next sequence number.
  std::uint64_t draw_sequence() const;
  /// Writes the row's line under the writer's own lock and returns the line
  /// (without newline).
  Result<std::string, SessionWriterError> write_row(const core::SessionRow& row);
  /// Hands an appended line to the session's live outline, if it has one.
  void feed_outline(std::string_view line) const;

 private:
  // The sink: where lines go, behind a lock held only around the write.
  struct Sink {
    enum class Kind { JsonlFile, SessionFile };
    Kind kind;
    core::storage::JsonlFile file;
    std::mutex mutex;
  };

  SessionWriter(std::string session_id, std::filesystem::path log_path,
                std::shared_ptr<cloud::SequenceManager> sequences,
                std::shared_ptr<SessionLogServices> services, std::unique_ptr<Sink> sink);

  std::string session_id_;
  std::filesystem::path log_path_;
  std::shared_ptr<cloud::SequenceManager> sequences_;
  std::shared_ptr<SessionLogServices> services_;
  std::unique_ptr<Sink> sink_;
};

}  // namespace tavrin::engine::sessions
