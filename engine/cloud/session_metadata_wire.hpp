#pragma once

// The metadata of one session that a host seals into its "work_item_update"
// envelopes and relay registrations, so that only the organisation reads
// names, branches and folders.

#include <optional>
#include <string>

#include "core/work_item.hpp"

namespace tavrin::engine::cloud {

struct SessionMetadataWire {
  std::optional<std::string> subagent_of;
  std::optional<std::string> delegation_status;
  std::string name;
  std::string agent_id;
  std::optional<std::string> branch;
  std::optional<core::LinkedTaskRef> linked_task;
  std::optional<std::string> project_name;
  /// RFC 3339 text.
  std::optional<std::string> started_at;
  std::optional<std::string> last_active_at;
  std::optional<std::string> current_task;
  std::optional<std::string> assistant_id;
  std::optional<std::string> working_directory;
  std::optional<std::string> permission_mode;
  std::optional<std::string> collaboration_mode;
  std::optional<std::string> harness_account_id;

  /// Compact JSON, members in declaration order, absent members left out.
  std::string to_json() const;
};

}  // namespace tavrin::engine::cloud
