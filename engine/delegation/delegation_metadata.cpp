#include "engine/delegation/delegation_metadata.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::delegation {

void write_delegation_metadata(MetadataMap& metadata, const std::optional<core::Uuid>& parent_work_item_id,
                               const core::Uuid& root_work_item_id, DelegationScope scope,
                               DelegationRole role, bool user_facing) {
  metadata["delegation_scope"] = nlohmann::json(std::string(delegation_scope_wire(scope)));
  metadata["delegation_role"] = nlohmann::json(std::string(delegation_role_wire(role)));
  metadata["root_work_item_id"] = nlohmann::json(root_work_item_id.to_string());
  if (parent_work_item_id) {
    metadata["parent_work_item_id"] = nlohmann::json(parent_work_item_id->to_string());
  } else {
    metadata.erase("parent_work_item_id");
  }
  metadata["delegation_user_facing"] = nlohmann::json(user_facing);
}

std::optional<std::string> metadata_string(const MetadataMap& metadata, const std::string& key) {
  auto it = metadata.find(key);
  if (it == metadata.end() || !it->second.get().is_string()) return std::nullopt;
  return it->second.get().get<std::string>();
}

std::optional<core::Uuid> metadata_uuid(const MetadataMap& metadata, const std::string& key) {
  auto text = metadata_string(metadata, key);
  if (!text) return std::nullopt;
  auto id = core::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<DelegationScope> delegation_scope_from_metadata(const MetadataMap& metadata) {
  auto text = metadata_string(metadata, "delegation_scope");
  return text ? parse_delegation_scope(*text) : std::nullopt;
}

std::optional<DelegationRole> delegation_role_from_metadata(const MetadataMap& metadata) {
  auto text = metadata_string(metadata, "delegation_role");
  return text ? parse_delegation_role(*text) : std::nullopt;
}

}  // namespace tavrin::engine::delegation
