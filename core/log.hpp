#pragma once

// Leveled log lines with a target, the module path of the code that writes
// them (`tavrin_engine::app_context`). Lines go to standard error and/or a log
// file once `init` ran; before that, warnings and errors go to standard error.
//
//   log::info("tavrin_engine::dispatcher", "session {} started", id);
//
// Arguments are formatted only when the level is enabled for the target.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/result.hpp"

namespace tavrin::core::log {

/// Severity, most severe first. `Off` only appears in filters.
enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

/// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" or "OFF".
std::string_view level_name(Level level);

/// Why a log set-up was refused.
struct LogError {
  enum class Kind { InvalidFilter, OpenFailed };
  Kind kind;
  std::string message;

  std::string_view code() const;
  const std::string& display() const { return message; }
};

/// Which lines pass: a default level and per-target levels, where the longest
/// target prefix (matched at `::` boundaries) that has a level decides.
class LevelFilter {
 public:
  /// Everything at `level` or more severe.
  explicit LevelFilter(Level level = Level::Info) : default_level_(level) {}

  /// Reads comma-separated directives: a level ("info") sets the default, and
  /// "target=level" sets a target's level, e.g. "warn,tavrin_engine::dispatcher=debug".
  /// Level names are case-insensitive; a bare target means trace.
  static Result<LevelFilter, LogError> parse(std::string_view text);

  /// True when a line of `level` from `target` passes.
  bool enabled(Level level, std::string_view target) const;
  /// The least severe level that any target lets through.
  Level max_level() const;

 private:
  Level default_level_;
  std::vector<std::pair<std::string, Level>> targets_;
};

struct LogConfig {
  std::string filter = "info";                ///< `LevelFilter` directives, e.g. "warn,tavrin_engine=debug"
  bool to_stderr = true;                      ///< write lines to standard error
  std::optional<std::filesystem::path> file;  ///< also append lines here (folders are created)
};

/// Applies `config`, replacing any earlier set-up; thread-safe. On failure the
/// previous set-up stays.
Result<void, LogError> init(const LogConfig& config);

/// Flushes the outputs.
void flush();

/// True when a line of `level` from `target` would be written.
bool enabled(Level level, std::string_view target);

/// Writes one already formatted line if its level is enabled for `target`.
void write(Level level, std::string_view target, std::string_view message);

/// One formatted line:
/// `2026-01-02T03:04:05.123Z  INFO tavrin_engine::app_context: message`.
std::string format_line(std::string_view timestamp, Level level, std::string_view target,
                        std::string_view message);

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Trace, target, format, std::forward<Args>(args)...);
}

/// Writes "[tavrin] {message}" and a newline to standard error at once, for
/// start-up lines before logging is set up; a failed write is ignored.
void early(std::string_view message);
/// Writes "{prefix} {message}" and a newline to standard error, e.g. with the
/// prefix "[tavrin-mcp]"; a failed write is ignored.
void early_with_prefix(std::string_view prefix, std::string_view message);

/// Receives every line that passes the filter, after it was written out.
using CaptureFn = std::function<void(Level level, std::string_view target, std::string_view message)>;

/// Installs `fn` as the capture hook (an empty function removes it). For tests.
void set_capture(CaptureFn fn);

/// One captured line.
struct CapturedLine {
  Level level;
  std::string target;
  std::string message;
};

/// Collects the lines logged while it lives (it owns the capture hook), so a
/// test can assert that a warning was logged. Thread-safe.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  /// The lines so far, oldest first.
  std::vector<CapturedLine> lines() const;
  /// True when a line of `level` whose message contains `needle` was logged.
  bool contains(Level level, std::string_view needle) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::core::log

namespace tavrin {
// Logging is used everywhere; `tavrin::log::info(...)` reads better than the full path.
namespace log = core::log;
}  // namespace tavrin
