#include "engine/sessions/session_error_surfacing.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::sessions {

void surface_session_error(const core::SessionRow& row, engine::sessions::SessionWriter* writer,
                           Dispatcher& dispatcher, const core::Uuid& work_item_id) {
  core::SessionRow shown = row;
  if (writer) {
    auto written = writer->append(row);
    if (written) {
      shown = std::move(written->row);
    } else {
      const auto* error = std::get_if<core::ErrorContent>(&row.content);
      const std::string code = error && error->code ? *error->code : "none";
      log::warn("tavrin_engine::session_error_surfacing",
                "session-error surfacing: session-file append failed for {} (code={}): {}",
                work_item_id.to_string(), code, written.error().display());
    }
  }
  (void)dispatcher.dispatch(
      SessionEvent{SessionEventKind::Message, work_item_id, core::JsonValue(shown.to_value())});
}

}  // namespace tavrin::engine::sessions
