#include "desktop/ipc/session_history_commands.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/ipc/command_args.hpp"
#include "desktop/ipc/session_command_routines.hpp"
#include "desktop/ipc/session_commands.hpp"
#include "engine/app_context.hpp"
#include "engine/sessions/message_history.hpp"
#include "engine/sessions/session_write_coordinator.hpp"

namespace tavrin::desktop::ipc {

namespace {

using nlohmann::json;
namespace sessions = engine::sessions;

Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>, CommandError> required_ranges(
    std::string_view command, const json& args) {
  constexpr const char* kKey = "ranges";
  if (!args.is_object() || !args.contains(kKey))
    return unexpected(invalid_arg(command, kKey, "missing required key ranges"));
  const json& value = args[kKey];
  if (!value.is_array()) return unexpected(invalid_arg(command, kKey, "invalid type: expected a sequence"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(value.size());
  for (const json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !is_unsigned_number(pair[0]) || !is_unsigned_number(pair[1]))
      return unexpected(invalid_arg(
          command, kKey, "invalid type: expected a pair of unsigned integers (a tuple of size 2)"));
    ranges.emplace_back(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
  }
  return ranges;
}

// The file work of a history read runs as one job; anything it throws is
// reported as a failed job, as a lost blocking task would be.
template <class Body>
Result<json, CommandError> run_read_job(std::string_view command, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return unexpected(CommandError::internal(fmt::format("{} join error: {}", command, e.what())));
  }
}

json rows_json(std::vector<json> rows) {
  json out = json::array();
  for (json& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

Result<json, CommandError> get_messages(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "get_messages";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  const auto before_offset = TAVRIN_TRY_VALUE(optional_unsigned(kCommand, args, "beforeOffset"));
  const std::uint64_t limit = TAVRIN_TRY_VALUE(required_unsigned(kCommand, args, "limit"));
  const auto projection_text = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "projection"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  const sessions::RowProjection projection = sessions::projection_from_text(projection_text);

  return run_read_job(kCommand, [&]() -> Result<json, CommandError> {
    const json empty = {{"messages", json::array()}, {"next_cursor", nullptr}};
    auto location = TAVRIN_TRY_VALUE(resolve_session_log(*state.context, id, text_id));
    if (!location) return empty;
    const std::size_t lines =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
    auto page = sessions::read_messages_page(location->path, before_offset, lines, projection);
    if (!page) {
      // A log deleted since it was found is one without a log yet.
      if (page.error().kind == core::IoError::Kind::NotFound) return empty;
      return unexpected(CommandError::io_error(page.error().display()));
    }
    json out = json::object();
    out["messages"] = rows_json(std::move(page->messages));
    out["next_cursor"] = page->next_cursor ? json(*page->next_cursor) : json(nullptr);
    return out;
  });
}

Result<json, CommandError> get_messages_ranges(AppState& state, const json& args) {
  constexpr std::string_view kCommand = "get_messages_ranges";
  const std::string text_id = TAVRIN_TRY_VALUE(required_text(kCommand, args, "workItemId"));
  auto ranges = TAVRIN_TRY_VALUE(required_ranges(kCommand, args));
  const auto projection_text = TAVRIN_TRY_VALUE(optional_text(kCommand, args, "projection"));
  const core::Uuid id = TAVRIN_TRY_VALUE(parse_work_item_id(text_id));
  const bool preview = projection_text == "preview";

  return run_read_job(kCommand, [&]() -> Result<json, CommandError> {
    auto location = TAVRIN_TRY_VALUE(resolve_session_log(*state.context, id, text_id));
    if (!location) return json{{"messages", json::array()}, {"contextGeneration", 0}};
    json out = json::object();
    const std::vector<core::storage::LineRun> runs = sessions::select_range_lines(std::move(ranges));
    if (runs.empty()) {
      out["messages"] = json::array();
    } else {
      core::storage::LineIndexCache* indexes =
          state.context->session_log ? &state.context->session_log->line_indexes : nullptr;
      auto rows = sessions::read_messages_ranges(location->path, runs, preview, indexes);
      if (!rows) {
        if (rows.error().kind == core::IoError::Kind::NotFound)
          return json{{"messages", json::array()}, {"contextGeneration", 0}};
        return unexpected(CommandError::io_error(rows.error().display()));
      }
      out["messages"] = rows_json(std::move(*rows));
    }
    out["contextGeneration"] = location->context_generation;
    return out;
  });
}

}  // namespace tavrin::desktop::ipc
