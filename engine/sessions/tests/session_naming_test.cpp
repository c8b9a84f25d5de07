// The name a session takes from its first prompt, and its date fallback.

#include "engine/sessions/session_naming.hpp"

#include <time.h>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace tavrin::engine::sessions {
namespace {

using launch::LaunchIntent;

core::WorkItemFull derived(std::string name = "old name") {
  core::WorkItemFull w;
  w.name = std::move(name);
  w.name_source = core::NameSource::Derived;
  return w;
}

TEST(SessionNaming, TheFirstPromptNamesTheSession) {
  const std::string seventy_no_space(70, 'x');
  const std::string spaced = std::string(55, 'a') + " " + std::string(14, 'b');
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string text;
    std::string name;
  };
  const Case cases[] = {
      {"/review   the    parser", "review the parser"},
      {"\n   \n  fix the\tbuild  \nsecond line", "fix the build"},
      {"@ \u3000 file.txt please", "file.txt please"},
      {seventy_no_space, std::string(59, 'x') + ellipsis},
      {spaced, std::string(55, 'a') + ellipsis},
      {std::string(60, 'y'), std::string(60, 'y')},
      {"\u00e9" + std::string(69, 'e'), "\u00e9" + std::string(58, 'e') + ellipsis},
  };
  for (const auto& c : cases) {
    core::WorkItemFull w = derived();
    derive_session_name(w, LaunchIntent::Start, c.text);
    EXPECT_EQ(w.name, c.name) << c.text;
  }
  for (const std::string empty : {"@", "/  ", "", " \n\t\n"}) {
    core::WorkItemFull w = derived();
    derive_session_name(w, LaunchIntent::Start, empty);
    EXPECT_TRUE(w.name.starts_with("new-session-")) << empty << " -> " << w.name;
  }
}

TEST(SessionNaming, OnlyADerivedNameOfANewConversationChanges) {
  struct Case {
    std::optional<core::NameSource> source;
    LaunchIntent intent;
    bool started;
    bool renamed;
  };
  const Case cases[] = {
      {core::NameSource::Derived, LaunchIntent::Start, true, true},
      {core::NameSource::Derived, LaunchIntent::ResumeWithMessage, false, true},
      {core::NameSource::Derived, LaunchIntent::ResumeWithMessage, true, false},
      {core::NameSource::Derived, LaunchIntent::Resume, false, false},
      {core::NameSource::User, LaunchIntent::Start, false, false},
      {core::NameSource::Agent, LaunchIntent::Start, false, false},
      {std::nullopt, LaunchIntent::Start, false, false},
  };
  for (const auto& c : cases) {
    core::WorkItemFull w = derived();
    w.name_source = c.source;
    if (c.started) w.started_at = core::now();
    derive_session_name(w, c.intent, "new name");
    EXPECT_EQ(w.name, c.renamed ? "new name" : "old name")
        << static_cast<int>(c.intent) << " started=" << c.started;
  }
}

TEST(SessionNaming, TheFallbackNamesTheLocalDate) {
  {
    tavrin::testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    const auto march_fifth = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::hours(10);
    EXPECT_EQ(default_session_name(march_fifth), "new-session-mar-5");
    const auto december = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::hours(23);
    EXPECT_EQ(default_session_name(december), "new-session-dec-31");
  }
  ::tzset();
}

}  // namespace
}  // namespace tavrin::engine::sessions
