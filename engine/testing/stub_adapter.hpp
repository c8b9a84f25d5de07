#pragma once

// An agent adapter whose every operation answers plainly: no detection, no
// spawning, turns and interrupts accepted and ignored, no output. Test
// adapters derive from it and override only what they watch.

#include <string>
#include <string_view>
#include <vector>

#include "adapters/traits.hpp"

namespace tavrin::engine::testing {

class StubAdapter : public adapters::AgentAdapter {
 public:
  StubAdapter(std::string id, std::string display_name)
      : id_(std::move(id)), display_name_(std::move(display_name)) {}

  std::string id() const override { return id_; }
  std::string display_name() const override { return display_name_; }
  Result<adapters::AgentDetection, adapters::AdapterError> detect() override {
    return unexpected(adapters::AdapterError::unsupported("detect"));
  }
  Result<std::shared_ptr<adapters::ManagedProcess>, adapters::AdapterError> spawn(
      const adapters::SpawnConfig&) override {
    return unexpected(adapters::AdapterError::unsupported("spawn"));
  }
  Result<adapters::ConversationStart, adapters::AdapterError> begin_conversation(
      adapters::ManagedProcess&, const adapters::ConversationSettings&) override {
    return adapters::ConversationStart{};
  }
  Result<void, adapters::AdapterError> send_turn(adapters::ManagedProcess&,
                                                 const adapters::UserTurn&) override {
    return {};
  }
  std::optional<std::string> current_model() const override { return std::nullopt; }
  std::vector<std::string> permission_modes() const override { return {"default"}; }
  bool is_bypass_mode(std::string_view) const override { return false; }
  Result<void, adapters::AdapterError> interrupt_turn(adapters::ManagedProcess&) override { return {}; }
  Result<std::vector<adapters::AdapterEvent>, adapters::AdapterError> parse_line(std::string_view) override {
    return std::vector<adapters::AdapterEvent>{};
  }
  std::optional<adapters::StreamingSnapshot> streaming_snapshot() const override { return std::nullopt; }
  void clear_streaming() override {}
  std::vector<adapters::AdapterEvent> take_streaming_rows() override { return {}; }

 private:
  std::string id_;
  std::string display_name_;
};

}  // namespace tavrin::engine::testing
