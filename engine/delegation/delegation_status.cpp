#include "engine/delegation/delegation_status.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::engine::delegation {

namespace {

constexpr std::array<std::string_view, 6> kStatusTexts = {"pending",   "running", "awaiting_parent",
                                                          "completed", "failed",  "abandoned"};

const nlohmann::json* metadata_value(const core::WorkItemFull& item, const std::string& key) {
  const core::AgentBinding* agent = item.agent();
  if (!agent) return nullptr;
  auto found = agent->harness_state.metadata.find(key);
  return found == agent->harness_state.metadata.end() ? nullptr : &found->second.get();
}

std::optional<core::Uuid> recorded_parent(const core::WorkItemFull& item) {
  if (item.subagent_of && *item.subagent_of != item.id) return item.subagent_of;
  const nlohmann::json* user_facing = metadata_value(item, "delegation_user_facing");
  if (user_facing && user_facing->is_boolean() && user_facing->get<bool>()) return std::nullopt;
  const nlohmann::json* parent_host = metadata_value(item, "parent_host_id");
  if (parent_host && !parent_host->is_null()) return std::nullopt;
  const nlohmann::json* parent = metadata_value(item, "parent_work_item_id");
  if (!parent || !parent->is_string()) return std::nullopt;
  auto id = core::Uuid::parse(parent->get_ref<const std::string&>());
  if (!id || *id == item.id) return std::nullopt;
  return *id;
}

}  // namespace

std::optional<std::string> delegation_status_for_wire(const core::WorkItemFull& item) {
  const nlohmann::json* status = metadata_value(item, "delegation_status");
  if (!status || !status->is_string()) return std::nullopt;
  const auto& text = status->get_ref<const std::string&>();
  for (std::string_view known : kStatusTexts) {
    if (text == known) return text;
  }
  return std::nullopt;
}

std::optional<core::Uuid> live_local_parent(const std::unordered_map<core::Uuid, core::WorkItemFull>& items,
                                            const core::WorkItemFull& item) {
  std::optional<core::Uuid> parent_id = recorded_parent(item);
  if (!parent_id) return std::nullopt;
  auto parent = items.find(*parent_id);
  if (parent == items.end() || parent->second.archived) return std::nullopt;
  switch (parent->second.status) {
    case core::WorkItemStatus::Ready:
    case core::WorkItemStatus::Running:
    case core::WorkItemStatus::Waiting:
    case core::WorkItemStatus::Paused:
      return parent_id;
    default:
      return std::nullopt;
  }
}

}  // namespace tavrin::engine::delegation
