#pragma once

// The front end's two lists of work items: the active ones and the archived
// ones. Both read every record from disk (never from the cache), drop the
// hidden ones and fill the derived fields. Their arguments arrive as the
// front end sent them; a project id or status that does not read widens the
// listing instead of failing it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/work_item.hpp"

namespace tavrin::engine {
class AppContext;
}  // namespace tavrin::engine

namespace tavrin::engine::work_items {

struct WorkItemListArgs {
  std::optional<std::string> project_id;
  std::optional<std::string> kind;
  std::optional<std::string> status;
};

/// Records that are neither archived nor hidden, newest created first.
Result<std::vector<core::WorkItemFull>, core::CoreError> get_work_items(const AppContext& ctx,
                                                                        const WorkItemListArgs& args);

/// Archived records that are not hidden, most recently archived first; those
/// without an archive time come last. `args.status` is ignored.
Result<std::vector<core::WorkItemFull>, core::CoreError> get_archived_work_items(
    const AppContext& ctx, const WorkItemListArgs& args);

/// The answer's JSON array: each record's own JSON form, in order.
std::string work_items_json(const std::vector<core::WorkItemFull>& items);

}  // namespace tavrin::engine::work_items
