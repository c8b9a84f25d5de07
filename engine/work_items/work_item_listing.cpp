#include "engine/work_items/work_item_listing.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/work_items/work_item_file.hpp"

namespace tavrin::engine::work_items {

namespace {

std::optional<core::WorkItemStatus> status_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string lower = core::ascii_lower(*text);
  for (auto status :
       {core::WorkItemStatus::Stopped, core::WorkItemStatus::Ready, core::WorkItemStatus::Running,
        core::WorkItemStatus::Waiting, core::WorkItemStatus::Completed, core::WorkItemStatus::Failed,
        core::WorkItemStatus::Paused, core::WorkItemStatus::Interrupted}) {
    if (core::status_name(status) == lower) return status;
  }
  return std::nullopt;
}

WorkItemFilter filter_of(const WorkItemListArgs& args, bool include_archived) {
  WorkItemFilter filter;
  if (args.project_id) {
    if (auto id = core::Uuid::parse(*args.project_id)) filter.project_id = *id;
  }
  filter.kind = args.kind;
  filter.include_archived = include_archived;
  return filter;
}

}  // namespace

Result<std::vector<core::WorkItemFull>, core::CoreError> get_work_items(const AppContext& ctx,
                                                                        const WorkItemListArgs& args) {
  WorkItemFilter filter = filter_of(args, false);
  filter.status = status_filter(args.status);
  auto items = ctx.work_items->list(filter);
  if (!items) return unexpected(std::move(items.error()));
  auto visible = ctx.drop_hidden_work_items(std::move(*items));
  ctx.hydrate_all(visible);
  return visible;
}

Result<std::vector<core::WorkItemFull>, core::CoreError> get_archived_work_items(
    const AppContext& ctx, const WorkItemListArgs& args) {
  auto items = ctx.work_items->list(filter_of(args, true));
  if (!items) return unexpected(std::move(items.error()));
  auto visible = ctx.drop_hidden_work_items(std::move(*items));
  std::erase_if(visible, [](const core::WorkItemFull& item) { return !item.archived; });
  std::stable_sort(visible.begin(), visible.end(),
                   [](const core::WorkItemFull& a, const core::WorkItemFull& b) {
                     if (a.archived_at && b.archived_at) return *a.archived_at > *b.archived_at;
                     return a.archived_at.has_value() && !b.archived_at.has_value();
                   });
  ctx.hydrate_all(visible);
  return visible;
}

std::string work_items_json(const std::vector<core::WorkItemFull>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i].write_json();
  }
  out += ']';
  return out;
}

}  // namespace tavrin::engine::work_items
