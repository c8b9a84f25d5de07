#pragma once

// The watcher of the Codex program's standard error: known noise is dropped,
// a failure to start a shell command becomes a failed tool call in the
// session log, and every other line is shown to the user as a live warning
// (never written to the log).

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {
class Dispatcher;
}

namespace tavrin::engine::sessions {
class SessionWriter;
}  // namespace tavrin::engine::sessions

namespace tavrin::engine::sessions::reader {

/// What the watcher of one process writes to and publishes on.
struct StderrWatch {
  core::Uuid work_item_id;
  std::shared_ptr<std::atomic<bool>> superseded;
  std::shared_ptr<SessionWriter> session_writer;
  std::shared_ptr<Dispatcher> dispatcher;
};

/// Most continuation lines an apply-patch failure block suppresses.
inline constexpr std::size_t kPatchBlockLines = 256;

/// Reads `lines` until the channel is closed and drained, handling each.
void watch_codex_stderr(core::Receiver<std::string> lines, const StderrWatch& watch);

/// True when both texts, split at ASCII white space, give the same words.
bool words_equal(std::string_view a, std::string_view b);

/// The line without terminal colour codes (ESC "[" digits and ";" "m").
std::string strip_ansi_colors(std::string_view line);

}  // namespace tavrin::engine::sessions::reader
