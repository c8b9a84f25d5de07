#include "engine/schedules/schedule_control.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::schedules {

namespace {
constexpr std::array<std::string_view, 13> kRequests = {"list",
                                                        "fire",
                                                        "create",
                                                        "update",
                                                        "delete",
                                                        "toggle",
                                                        "reload",
                                                        "run_now",
                                                        "run_history",
                                                        "run_overview",
                                                        "clear_history",
                                                        "selective_clear",
                                                        "run_history_query"};
}  // namespace

bool is_schedule_request(std::string_view rest) {
  return std::find(kRequests.begin(), kRequests.end(), rest) != kRequests.end();
}

Result<nlohmann::json, std::string> handle_schedule_control(AppContext& /*ctx*/, std::string_view subtype,
                                                            const nlohmann::json& /*params*/) {
  std::string_view rest = subtype;
  if (rest.starts_with("schedule_")) rest.remove_prefix(std::string_view("schedule_").size());
  if (!is_schedule_request(rest)) return unexpected(fmt::format("Unknown schedule subtype: {}", rest));
  return unexpected(fmt::format("the schedule request {} is not available in this build", rest));
}

}  // namespace tavrin::engine::schedules
