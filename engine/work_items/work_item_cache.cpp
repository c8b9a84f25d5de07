#include "engine/work_items/work_item_cache.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tavrin::engine::work_items {

std::optional<core::Uuid> delegation_parent(const core::WorkItemFull& item) {
  static const std::string kParentKey = "parent_work_item_id";
  static const std::string kUserFacingKey = "delegation_user_facing";
  const core::AgentBinding* agent = core::agent_binding(item.kind);
  if (!agent) return std::nullopt;
  const auto& metadata = agent->harness_state.metadata;
  if (auto facing = metadata.find(kUserFacingKey);
      facing != metadata.end() && facing->second->is_boolean() && facing->second->get<bool>())
    return std::nullopt;
  auto parent = metadata.find(kParentKey);
  if (parent == metadata.end()) return std::nullopt;
  const auto* text = parent->second->get_ptr<const std::string*>();
  if (!text) return std::nullopt;
  auto id = core::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

void WorkItemCache::put(core::WorkItemFull item) {
  const core::Uuid id = item.id;
  unlink(id);
  if (auto parent = delegation_parent(item)) {
    children_[*parent].push_back(id);
    parent_.emplace(id, *parent);
  }
  items_.insert_or_assign(id, std::move(item));
}

void WorkItemCache::erase(const core::Uuid& id) {
  unlink(id);
  items_.erase(id);
}

bool WorkItemCache::update(const core::Uuid& id, const std::function<void(core::WorkItemFull&)>& change) {
  auto found = items_.find(id);
  if (found == items_.end()) return false;
  change(found->second);
  unlink(id);
  if (auto parent = delegation_parent(found->second)) {
    children_[*parent].push_back(id);
    parent_.emplace(id, *parent);
  }
  return true;
}

std::optional<core::WorkItemFull> WorkItemCache::take(const core::Uuid& id) {
  auto node = items_.extract(id);
  if (node.empty()) return std::nullopt;
  unlink(id);
  return std::move(node.mapped());
}

void WorkItemCache::clear() {
  items_.clear();
  children_.clear();
  parent_.clear();
}

const std::vector<core::Uuid>& WorkItemCache::delegated_children(const core::Uuid& parent) const {
  static const std::vector<core::Uuid> kNone;
  auto found = children_.find(parent);
  return found == children_.end() ? kNone : found->second;
}

void WorkItemCache::unlink(const core::Uuid& id) {
  auto edge = parent_.find(id);
  if (edge == parent_.end()) return;
  auto siblings = children_.find(edge->second);
  if (siblings != children_.end()) {
    std::erase(siblings->second, id);
    if (siblings->second.empty()) children_.erase(siblings);
  }
  parent_.erase(edge);
}

}  // namespace tavrin::engine::work_items
