#include "desktop/app_menu.hpp"

#include <gtest/gtest.h>

#include "desktop/tests/support/recording_shell.hpp"

namespace tavrin::desktop {
namespace {

using testing::RecordingShell;

TEST(AppMenu, ItemsShowTheMainWindowAndAskTheFrontEnd) {
  struct Case {
    std::string id;
    std::vector<std::string> trail;
  };
  const std::vector<Case> cases = {
      {"open", {"show", "unminimize", "focus"}},
      {"settings", {"show", "unminimize", "focus", "open-settings-requested"}},
      {"check_updates", {"show", "unminimize", "focus", "check-for-updates-requested"}},
      {"other-menu-item", {}},
      {"Open", {}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    handle_app_menu_event(shell, c.id, nullptr);
    EXPECT_EQ(shell.trail(), c.trail) << c.id;
    for (const auto& step : shell.steps()) {
      if (step.kind == "emit") {
        EXPECT_EQ(step.target, "main");
        EXPECT_EQ(step.payload, nlohmann::json::object());
      }
    }
  }
}

TEST(AppMenu, NoMainWindowMeansNoWindowSteps) {
  RecordingShell shell;
  shell.has_main_window = false;
  handle_app_menu_event(shell, "settings", nullptr);
  EXPECT_EQ(shell.trail(), (std::vector<std::string>{"open-settings-requested"}));
}

TEST(AppMenu, QuitShutsDownThenExitsWithZero) {
  RecordingShell shell;
  bool shut_down = false;
  handle_app_menu_event(shell, "quit", [&] { shut_down = true; });
  EXPECT_TRUE(shut_down);
  const auto steps = shell.steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, "spawn");
  EXPECT_EQ(steps[1].kind, "exit");
  EXPECT_EQ(steps[1].name, "0");
}

}  // namespace
}  // namespace tavrin::desktop
