#pragma once

// What the agent debugger routes read of the desktop's debug service: the
// summaries of the listable debug sessions, and a session's threads, stack,
// scopes, variables and recent output. The desktop owns the debug adapters;
// the headless daemon has no debug service.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tavrin::engine::debug {

struct StopReason {
  /// "breakpoint", "step", "exception", "pause", "entry" or "other".
  std::string kind;
  /// The adapter's own reason text.
  std::string raw;
};

/// One debug session as a summary.
struct DebugSessionSummary {
  std::string session_id;
  std::string name;
  std::string adapter_type;
  std::string workspace_root;
  /// "starting", "initialized", "running", "stopped" or "terminated".
  std::string state;
  std::optional<std::int64_t> stopped_thread_id;
  std::optional<StopReason> stop_reason;
  std::optional<std::string> stop_description;
};

struct DebugThread {
  std::int64_t id = 0;
  std::string name;
};

struct DebugSource {
  std::optional<std::string> path;
  std::optional<std::int64_t> source_reference;
  std::optional<std::string> name;
};

struct DebugStackFrame {
  std::int64_t id = 0;
  std::string name;
  DebugSource source;
  std::int64_t line = 0;
  std::int64_t column = 0;
};

struct DebugScope {
  std::string name;
  std::optional<std::int64_t> variables_reference;
  bool expensive = false;
};

struct DebugVariable {
  std::string name;
  std::string value;
  std::optional<std::string> type_name;
  std::optional<std::int64_t> variables_reference;
};

struct DebugOutputEntry {
  /// "stdout", "stderr", "console", "telemetry", "important" or "other".
  std::string category;
  std::string text;
};

/// A failure of the debug service: a session that is not there, or another
/// failure with its display text.
struct DebugError {
  bool session_not_found = false;
  std::string message;
};

class DebugService {
 public:
  virtual ~DebugService() = default;

  /// The summaries of every registered, listable session that has state.
  virtual std::vector<DebugSessionSummary> listable_summaries() = 0;
  virtual Result<std::vector<DebugThread>, DebugError> threads(const std::string& session_id) = 0;
  virtual Result<std::vector<DebugStackFrame>, DebugError> stack_trace(const std::string& session_id,
                                                                       std::int64_t thread_id) = 0;
  virtual Result<std::vector<DebugScope>, DebugError> scopes(const std::string& session_id,
                                                             std::int64_t frame_id) = 0;
  virtual Result<std::vector<DebugVariable>, DebugError> variables(const std::string& session_id,
                                                                   std::int64_t variables_reference) = 0;
  /// The last `lines` output entries, oldest first; not found when the session
  /// is no longer registered and listable or has no output buffer.
  virtual Result<std::vector<DebugOutputEntry>, DebugError> output_tail(const std::string& session_id,
                                                                        std::size_t lines) = 0;
};

}  // namespace tavrin::engine::debug
