#include "desktop/app_menu.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::desktop {

void show_main_window(WindowShell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.show_window(kMainWindow);
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void handle_app_menu_event(WindowShell& shell, std::string_view id, std::function<void()> graceful_shutdown) {
  if (id == "open") {
    show_main_window(shell);
  } else if (id == "settings") {
    show_main_window(shell);
    (void)shell.emit_to(kMainWindow, "open-settings-requested", nlohmann::json::object());
  } else if (id == "check_updates") {
    show_main_window(shell);
    (void)shell.emit_to(kMainWindow, "check-for-updates-requested", nlohmann::json::object());
  } else if (id == "quit") {
    shell.spawn([&shell, shutdown = std::move(graceful_shutdown)] {
      if (shutdown) shutdown();
      shell.exit(0);
    });
  }
}

}  // namespace tavrin::desktop
