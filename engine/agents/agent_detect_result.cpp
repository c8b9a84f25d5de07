#include "engine/agents/agent_detect_result.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::agents {

namespace {

template <class J>
J optional_text(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

template <class J>
J build(const AgentDetectResult& r) {
  J out = J::object();
  out["success"] = r.success;
  out["message"] = r.message;
  out["cli_found"] = r.cli_found;
  out["cli_version"] = optional_text<J>(r.cli_version);
  out["cli_path"] = optional_text<J>(r.cli_path);
  out["cli_binary"] = optional_text<J>(r.cli_binary);
  out["stale_override_cleared"] = r.stale_override_cleared;
  return out;
}

}  // namespace

nlohmann::ordered_json detect_result_json(const AgentDetectResult& result) {
  return build<nlohmann::ordered_json>(result);
}

nlohmann::json detect_result_value(const AgentDetectResult& result) {
  return build<nlohmann::json>(result);
}

}  // namespace tavrin::engine::agents
