#pragma once

// The plan prompts of a session that were announced and not yet answered,
// found among the newest rows of its log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::prompts {

/// How many of the newest parseable rows the scan looks at.
inline constexpr std::size_t kPendingPlanScanRows = 256;

struct PendingPlanPrompt {
  std::string prompt_id;
  /// The whole `prompt_pending` row of its latest announcement.
  core::JsonValue row;
  /// The row's `sequence`; 0 when absent or not a non-negative integer.
  std::uint64_t sequence = 0;
  /// True when this announcement is the last prompt row of the scanned rows.
  bool is_latest = false;
};

/// The unresolved plan prompts among the last 256 rows, in order of first
/// announcement, each with the data of its last announcement. Any prompt row
/// (plan or not) clears the latest mark; a prompt resolved and announced
/// again is pending. The error is the core error's text of a failed read.
Result<std::vector<PendingPlanPrompt>, std::string> scan_pending_plan_prompts(
    const std::filesystem::path& log_path);

/// The open plan prompts of a Codex session, read from its log. Only Codex
/// agents propose native plans: any other session, a missing work item or
/// log path, or an unreadable log (logged) has none.
std::vector<PendingPlanPrompt> pending_plan_details(AppContext& ctx, const core::Uuid& work_item_id);

}  // namespace tavrin::engine::prompts
