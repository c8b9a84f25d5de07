#include "core/core_error.hpp"

#include "core/text.hpp"

namespace tavrin::core {

namespace {

struct VariantText {
  std::string_view name;
  std::string_view code;
  std::string_view prefix;
};

constexpr VariantText kVariants[] = {
    {"Io", "io", "IO error: "},
    {"Serialization", "serialization", "Serialization error: "},
    {"Yaml", "yaml", "YAML parsing error: "},
    {"Toml", "toml", "TOML parsing error: "},
    {"WorkItemNotFound", "work_item_not_found", "Work item not found: "},
    {"AgentNotFound", "agent_not_found", "Agent not found: "},
    {"InvalidStateTransition", "invalid_state_transition", "Invalid state transition: "},
    {"Configuration", "configuration", "Configuration error: "},
    {"Migration", "migration", "Migration error: "},
    {"Storage", "storage", "Storage error: "},
    {"TavrinNotFound", "tavrin_not_found", "Tavrin not found: "},
    {"WorkflowRunNotFound", "workflow_run_not_found", "Workflow run not found: "},
    {"ValidationError", "validation_error", "Validation error: "},
};

const VariantText& variant(CoreError::Kind kind) {
  return kVariants[static_cast<int>(kind)];
}

}  // namespace

CoreError CoreError::io(IoError error) {
  CoreError e(Kind::Io, error.reason.empty() ? error.message : error.reason);
  e.io_ = std::move(error);
  return e;
}

CoreError CoreError::serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
CoreError CoreError::yaml(std::string text) { return {Kind::Yaml, std::move(text)}; }
CoreError CoreError::toml(std::string text) { return {Kind::Toml, std::move(text)}; }
CoreError CoreError::work_item_not_found(std::string id) { return {Kind::WorkItemNotFound, std::move(id)}; }
CoreError CoreError::agent_not_found(std::string id) { return {Kind::AgentNotFound, std::move(id)}; }
CoreError CoreError::invalid_state_transition(std::string text) {
  return {Kind::InvalidStateTransition, std::move(text)};
}
CoreError CoreError::configuration(std::string text) { return {Kind::Configuration, std::move(text)}; }
CoreError CoreError::migration(std::string text) { return {Kind::Migration, std::move(text)}; }
CoreError CoreError::storage(std::string text) { return {Kind::Storage, std::move(text)}; }
CoreError CoreError::tavrin_not_found(std::string id) { return {Kind::TavrinNotFound, std::move(id)}; }
CoreError CoreError::workflow_run_not_found(std::string id) {
  return {Kind::WorkflowRunNotFound, std::move(id)};
}
CoreError CoreError::validation(std::string text) { return {Kind::ValidationError, std::move(text)}; }

std::string CoreError::display() const {
  std::string out(variant(kind_).prefix);
  out += payload_;
  return out;
}

std::string_view CoreError::code() const { return variant(kind_).code; }

std::string CoreError::debug() const {
  std::string out(variant(kind_).name);
  out += '(';
  if (io_) {
    out += "Os { code: " + std::to_string(io_->os_error) + ", message: " + rust_debug_string(io_->reason) + " }";
  } else {
    out += rust_debug_string(payload_);
  }
  out += ')';
  return out;
}

}  // namespace tavrin::core
