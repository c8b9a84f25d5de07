#pragma once

// Pushes a session's name into the agent's own conversation (for Codex, the
// thread's name), once the engine has stored it.

#include <cstdint>
#include <string>

#include "core/uuid.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine::work_items {
class WorkItemRepository;
}  // namespace tavrin::engine::work_items

namespace tavrin::engine::sessions {

class ProcessManager;

/// When the session's live process exists (with `check_generation`, of
/// `expected_generation`), reloads the work item under its lock and, only
/// while its name is still `title` with source `expected_source`, asks the
/// process's adapter to rename the agent's conversation. Otherwise a debug
/// line "native session title sync: skipped obsolete ..."; failures are
/// logged at warning level and not returned.
void sync_native_session_title(bool check_generation, std::uint64_t expected_generation,
                               engine::work_items::WorkItemRepository& work_items, ProcessManager& processes,
                               const std::string& title, const core::Uuid& work_item_id,
                               core::NameSource expected_source);

}  // namespace tavrin::engine::sessions
