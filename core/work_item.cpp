#include "core/work_item.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::core {

namespace {

constexpr std::array<std::string_view, 8> kStatusNames = {"stopped",   "ready",  "running", "waiting",
                                                          "completed", "failed", "paused",  "interrupted"};
// The accepted names as error texts list them: the old name first.
constexpr std::array<std::string_view, 9> kAcceptedStatusNames = {
    "idle", "stopped", "ready", "running", "waiting", "completed", "failed", "paused", "interrupted"};

}  // namespace

std::string_view status_name(WorkItemStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::string_view status_title(WorkItemStatus status) {
  static constexpr std::array<std::string_view, 8> kTitles = {
      "Stopped", "Ready", "Running", "Waiting", "Completed", "Failed", "Paused", "Interrupted"};
  return kTitles[static_cast<std::size_t>(status)];
}

Result<WorkItemStatus, core::ReadError> read_value(const core::Node& node,
                                                   std::type_identity<WorkItemStatus>) {
  std::string_view text;
  if (node.kind() == core::NodeKind::String) {
    text = node.as_string();
  } else if (node.is_plain()) {
    text = node.plain_text();
  } else {
    return unexpected(core::invalid_type(node, "variant identifier"));
  }
  if (text == "idle") return WorkItemStatus::Stopped;
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return static_cast<WorkItemStatus>(i);
  }
  return unexpected(core::unknown_variant(node, text, kAcceptedStatusNames));
}

core::Node write_value(const WorkItemStatus& status) {
  return core::Node::string(std::string(status_name(status)));
}

std::string_view kind_name(const WorkItemKind& kind) {
  return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::tag; }, kind);
}

const AgentBinding* agent_binding(const WorkItemKind& kind) {
  return std::visit(
      [](const auto& k) -> const AgentBinding* {
        if constexpr (requires { k.agent; }) {
          return &k.agent;
        } else {
          return nullptr;
        }
      },
      kind);
}

AgentBinding* agent_binding(WorkItemKind& kind) {
  return const_cast<AgentBinding*>(agent_binding(static_cast<const WorkItemKind&>(kind)));
}

WorkItemFull WorkItemFull::new_interactive(std::string name, std::string agent_id,
                                           std::string working_directory, Uuid project_id) {
  WorkItemFull item;
  item.id = Uuid::new_v4();
  item.name = std::move(name);
  item.working_directory = std::move(working_directory);
  item.project_id = project_id;
  item.created_at = now();
  item.last_active_at = item.created_at;
  item.kind = InteractiveKind{AgentBinding{std::move(agent_id), std::nullopt, {}}};
  return item;
}

std::optional<std::string> WorkItemFull::session_path() const {
  const AgentBinding* binding = agent();
  return binding ? binding->session_path : std::nullopt;
}

std::uint64_t WorkItemFull::context_generation() const {
  const AgentBinding* binding = agent();
  return binding ? binding->harness_state.context_generation : 0;
}

std::string WorkItemFull::write_json() const {
  return core::write_json(*this);
}

nlohmann::json WorkItemFull::serialize() const {
  return core::node_to_json(core::to_node(*this));
}

Result<WorkItemFull, core::ReadError> WorkItemFull::from_json(std::string_view text) {
  return core::read_json<WorkItemFull>(text);
}

Result<WorkItemFull, core::ReadError> WorkItemFull::from_json_value(const nlohmann::json& value) {
  return core::read_json_value<WorkItemFull>(value);
}

void write_delegation_attempt_metadata(const DelegationAttemptInfo& info,
                                       std::map<std::string, core::JsonValue>& metadata) {
  metadata["delegation_attempt_id"] = nlohmann::json(info.attempt_id);
  metadata["delegation_attempt_no"] = nlohmann::json(info.attempt_no);
  if (info.retry_of) {
    metadata["delegation_retry_of_work_item_id"] = nlohmann::json(info.retry_of->work_item_id.to_string());
    if (info.retry_of->attempt_id) {
      metadata["delegation_retry_of_attempt_id"] = nlohmann::json(*info.retry_of->attempt_id);
    } else {
      metadata.erase("delegation_retry_of_attempt_id");
    }
  } else {
    metadata.erase("delegation_retry_of_work_item_id");
    metadata.erase("delegation_retry_of_attempt_id");
  }
}

}  // namespace tavrin::core
