#pragma once

// Why answering a prompt (or persisting its row) failed. One type for every
// answer path: the window, the relay, agents answering for their delegated
// sessions and the adapters of agents that ask inside their own protocol.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tavrin::engine::prompts {

struct PromptResponseError {
  enum class Kind { PromptNotFound, WorkItemNotFound, AdapterFailed, PersistFailed, Rejected };

  Kind kind = Kind::PromptNotFound;
  std::string message;
  /// Set for `Rejected`: the refusal's wire code and status number.
  std::string refusal_code;
  std::uint16_t status = 0;

  static PromptResponseError prompt_not_found(std::string message) {
    return {Kind::PromptNotFound, std::move(message), {}, 0};
  }
  static PromptResponseError work_item_not_found(std::string message) {
    return {Kind::WorkItemNotFound, std::move(message), {}, 0};
  }
  static PromptResponseError adapter_failed(std::string message) {
    return {Kind::AdapterFailed, std::move(message), {}, 0};
  }
  static PromptResponseError persist_failed(std::string message) {
    return {Kind::PersistFailed, std::move(message), {}, 0};
  }
  static PromptResponseError rejected(std::string code, std::string message, std::uint16_t status) {
    return {Kind::Rejected, std::move(message), std::move(code), status};
  }

  std::string_view code() const {
    switch (kind) {
      case Kind::PromptNotFound:
        return "prompt_not_found";
      case Kind::WorkItemNotFound:
        return "work_item_not_found";
      case Kind::AdapterFailed:
        return "adapter_failed";
      case Kind::PersistFailed:
        return "persist_failed";
      case Kind::Rejected:
        return refusal_code;
    }
    return "persist_failed";
  }

  std::string display() const {
    switch (kind) {
      case Kind::PromptNotFound:
        return "permission not found: " + message;
      case Kind::WorkItemNotFound:
        return "work item not found: " + message;
      case Kind::AdapterFailed:
        return "adapter failure: " + message;
      case Kind::PersistFailed:
        return "persistence failure: " + message;
      case Kind::Rejected:
        return fmt::format("orchestration answer failed ({} {}): {}", status, refusal_code, message);
    }
    return message;
  }
};

}  // namespace tavrin::engine::prompts
