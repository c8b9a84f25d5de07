#pragma once

// Small routines the session commands share: finding a work item's session
// log, reading its session flags and naming the type of an image attachment.
// `parse_work_item_id` sits with the session commands; the home folder from
// `HOME` is `core::home_dir_from_env`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "core/work_item.hpp"
#include "desktop/ipc/command_error.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::desktop::ipc {

/// Where a session's log is and which context generation it holds.
struct SessionLogLocation {
  /// The path as the work item stores it, not normalised.
  std::string path;
  std::uint64_t context_generation = 0;
  friend bool operator==(const SessionLogLocation&, const SessionLogLocation&) = default;
};

/// The log of work item `id` (`text_id` is the id as the caller gave it).
/// None when the work item has no log path yet or the file's metadata cannot
/// be read (it does not exist yet). Errors: no such work item (`not_found`
/// "work_item"), an automated work item (`not_found` "session" with
/// `text_id`), or the store's own failure. Reads files: run it off the
/// event loop.
Result<std::optional<SessionLogLocation>, CommandError> resolve_session_log(engine::AppContext& ctx,
                                                                            const core::Uuid& id,
                                                                            const std::string& text_id);

/// Whether the work item's session metadata holds the JSON boolean true
/// under "tavrin_turn_completed_while_paused"; false for automated items.
bool turn_completed_while_paused(const core::WorkItemFull& item);

/// The MIME type of an image file by the ending of its name, any letter
/// case: ".png", ".jpg"/".jpeg", ".gif", ".webp", ".bmp"; none otherwise.
std::optional<std::string_view> image_mime_type_for_name(std::string_view name);

}  // namespace tavrin::desktop::ipc
