#pragma once

// Claude Code's "rateLimitType" values: the usage window each one fills and
// the label its warning text shows.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::adapters::claude {

/// The window a limit type fills: its id and the model family a scoped
/// window counts.
struct ClaudeLimitWindow {
  std::string id;
  std::optional<std::string> scope_model_id;
};

/// "five_hour" → "session", "seven_day" and "weekly" → "weekly_all",
/// "seven_day_opus" / "seven_day_sonnet" → "weekly_scoped" with "opus" /
/// "sonnet", any other type → itself; none for "seven_day_overage_included".
std::optional<ClaudeLimitWindow> rate_limit_window(std::string_view type);

/// "5-hour", "weekly" or "weekly Opus"; none for the other types.
std::optional<std::string> rate_limit_label(std::string_view type);

}  // namespace tavrin::adapters::claude
