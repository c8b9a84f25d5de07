#pragma once

// What the desktop code asks of the window shell: emitting named events with
// a JSON payload to the windows, showing the main window, managed-state
// lookup, detached tasks and the restart. The real shell is the desktop
// window; tests use a recording double, so none of this needs a display.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "desktop/app_state.hpp"

namespace tavrin::desktop {

/// The label of the main window.
inline constexpr std::string_view kMainWindow = "main";

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  /// Emits `event` with `payload` to every window and in-process listener;
  /// false when the shell refused it.
  virtual bool emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  /// Emits `event` to the window labelled `label` only; false when refused.
  virtual bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;

  /// True when a window with this label exists.
  virtual bool has_window(std::string_view label) = 0;
  /// Makes the window visible; false on failure.
  virtual bool show_window(std::string_view label) = 0;
  /// Restores the window when it is minimised; false on failure.
  virtual bool unminimize_window(std::string_view label) = 0;
  /// Gives the window the keyboard focus; false on failure.
  virtual bool focus_window(std::string_view label) = 0;

  /// The managed desktop state, or null before start-up registered it.
  virtual std::shared_ptr<AppState> app_state() = 0;
  /// The managed sign-in state, or null.
  virtual std::shared_ptr<AuthState> auth_state() = 0;

  /// Starts `task` detached on the shell's runtime; the caller does not wait.
  virtual void spawn(std::function<void()> task) = 0;
  /// Runs the exit clean-up, starts the same executable with the same
  /// arguments and ends this process.
  virtual void restart() = 0;
  /// Ends this process with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tavrin::desktop
