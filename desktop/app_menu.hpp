#pragma once

// The tray icon's menu: "open", "settings", "check_updates" and "quit". The
// same handler serves the application's menu events and the tray menu's.

#include <functional>
#include <string_view>

#include "desktop/window_shell.hpp"

namespace tavrin::desktop {

/// Makes the main window visible, restores it and focuses it; a missing
/// window or a refused step is ignored.
void show_main_window(WindowShell& shell);

/// Acts on the menu item `id` (compared byte for byte): "open" shows the
/// main window; "settings" and "check_updates" show it, then emit
/// "open-settings-requested" or "check-for-updates-requested" with an empty
/// object to the main window; "quit" starts a task that runs
/// `graceful_shutdown` and then exits with status 0. Other ids do nothing.
void handle_app_menu_event(WindowShell& shell, std::string_view id, std::function<void()> graceful_shutdown);

}  // namespace tavrin::desktop
