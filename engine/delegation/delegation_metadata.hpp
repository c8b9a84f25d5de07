#pragma once

// The delegation facts a work item keeps in its metadata map: its scope and
// role, the root of its delegation tree, its parent, and whether it was
// opened for the user rather than as delegated work.

#include <map>
#include <optional>
#include <string>

#include "core/json_value.hpp"
#include "core/uuid.hpp"
#include "engine/delegation/delegation_scope.hpp"

namespace tavrin::engine::delegation {

using MetadataMap = std::map<std::string, core::JsonValue>;

/// Writes `delegation_scope`, `delegation_role`, `root_work_item_id`,
/// `parent_work_item_id` (removed when absent) and `delegation_user_facing`.
void write_delegation_metadata(MetadataMap& metadata, const std::optional<core::Uuid>& parent_work_item_id,
                               const core::Uuid& root_work_item_id, DelegationScope scope,
                               DelegationRole role, bool user_facing);

/// The scope stored under `delegation_scope`; none when absent or not a wire string.
std::optional<DelegationScope> delegation_scope_from_metadata(const MetadataMap& metadata);
/// The role stored under `delegation_role`; none when absent or not a wire string.
std::optional<DelegationRole> delegation_role_from_metadata(const MetadataMap& metadata);

/// A copy of the string stored under `key`; none when absent or not a string.
std::optional<std::string> metadata_string(const MetadataMap& metadata, const std::string& key);
/// The UUID stored under `key` as text; none when absent, not a string or not a UUID.
std::optional<core::Uuid> metadata_uuid(const MetadataMap& metadata, const std::string& key);

}  // namespace tavrin::engine::delegation
