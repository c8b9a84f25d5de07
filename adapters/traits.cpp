#include "adapters/traits.hpp"

#include <cstdlib>

#include "adapters/registry.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tavrin::adapters {

namespace {

constexpr std::string_view kTarget = "tavrin_adapters";

const HarnessDescriptor& own_descriptor(const AgentAdapter& adapter) {
  if (!adapter.descriptor()) {
    // Adapters are only built from registered descriptors.
    log::error(kTarget, "self id must be in registry");
    log::flush();
    std::abort();
  }
  return *adapter.descriptor();
}

}  // namespace

core::Semver AgentAdapter::min_version() const {
  return own_descriptor(*this).min_version;
}

std::string AgentAdapter::installation_instructions() const {
  return own_descriptor(*this).installation_instructions;
}

Result<void, AdapterError> AgentAdapter::prepare_workspace(const LaunchContext&) {
  return {};
}

Result<void, AdapterError> AgentAdapter::set_conversation_title(ManagedProcess&, const std::string&) {
  return {};
}

Result<void, AdapterError> AgentAdapter::set_permission_mode(ManagedProcess&, const std::string&) {
  return {};
}

Result<void, AdapterError> AgentAdapter::set_permission_mode(ManagedProcess& process, const std::string& mode,
                                                             const std::string&) {
  return set_permission_mode(process, mode);
}

Result<void, AdapterError> AgentAdapter::set_model(ManagedProcess&, const ModelChoice&) {
  return {};
}

Result<void, AdapterError> AgentAdapter::set_model(ManagedProcess& process, const ModelChoice& model,
                                                   const std::string&) {
  return set_model(process, model);
}

Result<std::optional<std::vector<ModelOption>>, AdapterError> AgentAdapter::list_models_cli() {
  return std::optional<std::vector<ModelOption>>{};
}

Result<void, AdapterError> AgentAdapter::set_thinking_budget(std::optional<std::uint32_t>) {
  return {};
}

Result<void, AdapterError> AgentAdapter::answer_permission(ManagedProcess&, const std::string&,
                                                           const PermissionDecision&) {
  return unexpected(AdapterError::unsupported("This adapter does not support approval responses"));
}

Result<void, AdapterError> AgentAdapter::answer_question(ManagedProcess&, const std::string&,
                                                         const QuestionAnswers&) {
  return unexpected(AdapterError::unsupported("This adapter does not support question responses"));
}

Result<void, AdapterError> AgentAdapter::close_session(ManagedProcess&) {
  return {};
}

Result<bool, AdapterError> AgentAdapter::close_session(ManagedProcess& process, const std::string&) {
  if (auto closed = close_session(process); !closed) return unexpected(std::move(closed.error()));
  return false;
}

Result<void, AdapterError> AgentAdapter::write_steer_turn(ManagedProcess&, const SteerMessage&) {
  return unexpected(AdapterError::unsupported("Adapter has not implemented write_steer_turn"));
}

bool AgentAdapter::supports_initial_title(std::string_view) {
  return false;
}

std::optional<EffortFallback> AgentAdapter::reasoning_effort_fallback(std::string_view) {
  return std::nullopt;
}

std::string apply_append_overlay(const std::string& message,
                                 const std::optional<std::filesystem::path>& overlay_path) {
  if (!overlay_path) return message;
  const std::string shown = overlay_path->string();
  auto text = core::read_file(*overlay_path);
  if (!text) {
    log::warn(kTarget, "failed to read append overlay at {}: {}; sending bare user message", shown,
              text.error().reason);
    return message;
  }
  if (!core::is_valid_utf8(*text)) {
    log::warn(kTarget, "failed to read append overlay at {}: {}; sending bare user message", shown,
              "stream did not contain valid UTF-8");
    return message;
  }
  const std::string_view overlay = core::trim_end(*text);
  if (overlay.empty()) {
    log::warn(kTarget, "append overlay at {} is empty; sending bare user message", shown);
    return message;
  }
  std::string turn(overlay);
  turn += "\n\n---\n\n";
  turn += message;
  return turn;
}

}  // namespace tavrin::adapters
