#include "engine/cloud/session_metadata_wire.hpp"

#include "core/json_text.hpp"
#include "core/record.hpp"

namespace tavrin::engine::cloud {

namespace {

void push(core::Node& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.push_member(std::string(key), core::Node::string(*value));
}

}  // namespace

std::string SessionMetadataWire::to_json() const {
  core::Node object = core::Node::object();
  push(object, "subagent_of", subagent_of);
  push(object, "delegation_status", delegation_status);
  object.push_member("name", core::Node::string(name));
  object.push_member("agent_id", core::Node::string(agent_id));
  push(object, "branch", branch);
  if (linked_task) object.push_member("linked_task", core::to_node(*linked_task));
  push(object, "project_name", project_name);
  push(object, "started_at", started_at);
  push(object, "last_active_at", last_active_at);
  push(object, "current_task", current_task);
  push(object, "assistant_id", assistant_id);
  push(object, "working_directory", working_directory);
  push(object, "permission_mode", permission_mode);
  push(object, "collaboration_mode", collaboration_mode);
  push(object, "harness_account_id", harness_account_id);
  return core::write_json_text(object);
}

}  // namespace tavrin::engine::cloud
