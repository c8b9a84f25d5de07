#pragma once

// The relay's entry to this host's schedules: a subtype, with or without its
// "schedule_" prefix, picks the request. The requests themselves (listing,
// firing, editing, run history) come with the schedules subsystem; until then
// every known request is refused as not available.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::schedules {

/// True for the request names the schedule control serves (without prefix):
/// list, fire, create, update, delete, toggle, reload, run_now, run_history,
/// run_overview, clear_history, selective_clear, run_history_query.
bool is_schedule_request(std::string_view rest);

/// Runs one schedule request. A leading "schedule_" is removed first; an
/// unknown rest fails with "Unknown schedule subtype: {rest}".
Result<nlohmann::json, std::string> handle_schedule_control(AppContext& ctx, std::string_view subtype,
                                                            const nlohmann::json& params);

}  // namespace tavrin::engine::schedules
