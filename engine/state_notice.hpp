#pragma once

// The messages of the engine context's `events` broadcast: state changes that
// the host's bridge turns into window events.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_value.hpp"
#include "engine/engine_event.hpp"

namespace tavrin::engine {

/// An assistant's rolled-up activity changed.
struct AssistantActivityNotice {
  /// The assistant's id as text.
  std::string assistant_id;
  AssistantActivity activity = AssistantActivity::Idle;
  friend bool operator==(const AssistantActivityNotice&, const AssistantActivityNotice&) = default;
};

/// A terminal was opened through the loopback server; `payload` is the
/// object of the `terminal-created` window event.
struct TerminalCreatedNotice {
  core::JsonValue payload;
  friend bool operator==(const TerminalCreatedNotice&, const TerminalCreatedNotice&) = default;
};

/// A terminal was closed through the loopback server.
struct TerminalExitedNotice {
  std::string terminal_id;
  std::optional<std::string> project_id;
  std::optional<std::string> host_id;
  std::optional<std::uint32_t> exit_code;
  friend bool operator==(const TerminalExitedNotice&, const TerminalExitedNotice&) = default;
};

/// An agent booted an emulator or launched an app on it.
struct EmulatorActionNotice {
  /// "android" or "ios".
  std::string platform;
  std::string device_id;
  std::string device_name;
  /// "boot" or "launch".
  std::string action;
  std::optional<std::string> work_item_id;
  std::optional<std::string> project_id;
  std::optional<std::string> working_directory;
  friend bool operator==(const EmulatorActionNotice&, const EmulatorActionNotice&) = default;
};

/// An agent asked the desktop editor to open a file of its worktree.
struct EditorOpenRequested {
  std::string path;
  std::string canonical_working_directory;
  std::string relative_path;
  std::string session_id;
  std::string working_directory;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  friend bool operator==(const EditorOpenRequested&, const EditorOpenRequested&) = default;
};

/// An agent asked the desktop editor to set or clear breakpoints.
struct DebugBreakpointsRequested {
  std::string path;
  std::vector<std::uint32_t> lines;
  /// "set" or "clear".
  std::string action;
  friend bool operator==(const DebugBreakpointsRequested&, const DebugBreakpointsRequested&) = default;
};

using StateNotice = std::variant<AssistantActivityNotice, TerminalCreatedNotice, TerminalExitedNotice,
                                 EmulatorActionNotice, EditorOpenRequested, DebugBreakpointsRequested>;

}  // namespace tavrin::engine
