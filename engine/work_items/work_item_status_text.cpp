#include "engine/work_items/work_item_status_text.hpp"

namespace tavrin::engine::work_items {

std::string work_item_status_text(core::WorkItemStatus status) {
  const core::Node node = write_value(status);
  if (node.kind() != core::NodeKind::String) return "unknown";
  return node.as_string();
}

}  // namespace tavrin::engine::work_items
