// Rate-limit events of Claude Code as usage windows, and the reset times
// that their warnings show.

#include <time.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/claude/message_rows.hpp"
#include "adapters/claude/rate_limit_types.hpp"
#include "core/log.hpp"

namespace tavrin::adapters::claude {

namespace {

constexpr std::string_view kParserTarget = "tavrin_adapters::claude::parser";

// The calendar the date library represents: years -32767 to 32767.
constexpr std::int64_t kMinSeconds = -1096193779200LL;  // -32767-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 971890963199LL;    // 32767-12-31T23:59:59Z

}  // namespace

std::optional<ClaudeLimitWindow> rate_limit_window(std::string_view type) {
  if (type == "five_hour") return ClaudeLimitWindow{"session", std::nullopt};
  if (type == "seven_day" || type == "weekly") return ClaudeLimitWindow{"weekly_all", std::nullopt};
  if (type == "seven_day_opus") return ClaudeLimitWindow{"weekly_scoped", "opus"};
  if (type == "seven_day_sonnet") return ClaudeLimitWindow{"weekly_scoped", "sonnet"};
  if (type == "seven_day_overage_included") return std::nullopt;
  return ClaudeLimitWindow{std::string(type), std::nullopt};
}

std::optional<std::string> rate_limit_label(std::string_view type) {
  if (type == "five_hour") return "5-hour";
  if (type == "seven_day" || type == "weekly") return "weekly";
  if (type == "seven_day_opus") return "weekly Opus";
  return std::nullopt;
}

std::optional<AdapterEvent::RateLimitsUpdated> claude_rate_limit_update(const nlohmann::json& line,
                                                                        std::uint64_t observed_at_ms) {
  auto info_it = line.is_object() ? line.find("rate_limit_info") : line.end();
  if (!line.is_object() || info_it == line.end()) {
    log::debug(kParserTarget, "Claude rate_limit_event carried no mappable rate-limit fields");
    return std::nullopt;
  }
  const nlohmann::json& info = *info_it;
  auto type = info.is_object() ? info.find("rateLimitType") : info.end();
  if (!info.is_object() || type == info.end() || !type->is_string()) {
    log::debug(kParserTarget, "Claude rate_limit_event carried no rate-limit type");
    return std::nullopt;
  }
  auto mapped = rate_limit_window(type->get<std::string>());
  if (!mapped) return std::nullopt;
  RateLimitWindow window;
  window.id = std::move(mapped->id);
  window.scope_model_id = std::move(mapped->scope_model_id);
  if (auto u = info.find("utilization"); u != info.end() && u->is_number())
    window.used_percent = u->get<double>() * 100.0;
  if (auto resets = info.find("resetsAt"); resets != info.end() && resets->is_number_integer()) {
    const bool negative = !resets->is_number_unsigned() && resets->get<std::int64_t>() < 0;
    if (!negative) {
      const auto seconds = resets->get<std::uint64_t>();
      if (seconds <= std::numeric_limits<std::uint64_t>::max() / 1000) window.resets_at_ms = seconds * 1000;
    }
  }
  AdapterEvent::RateLimitsUpdated event;
  event.snapshot.windows.push_back(std::move(window));
  event.observed_at_ms = observed_at_ms;
  return event;
}

std::string format_reset_time(std::int64_t seconds) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return "soon";
  const time_t moment = static_cast<time_t>(seconds);
  struct tm local {};
  if (!::localtime_r(&moment, &local)) return "soon";
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char minutes[3];
  std::snprintf(minutes, sizeof minutes, "%02d", local.tm_min);
  return std::string(kDays[local.tm_wday]) + ", " + kMonths[local.tm_mon] + " " +
         std::to_string(local.tm_mday) + " at " + std::to_string(hour) + ":" + minutes + " " +
         (local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace tavrin::adapters::claude
