#include "engine/host_ops/host_op_frame.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::host_ops {

core::JsonValue json_of_text(const std::string& text) {
  auto value = core::parse_json_value(text);
  if (!value) return core::JsonValue();
  return core::JsonValue(std::move(*value));
}

core::JsonValue with_null_keys(core::JsonValue value, std::initializer_list<std::string_view> keys) {
  if (!value->is_object()) return value;
  for (std::string_view key : keys) {
    if (!value->contains(key)) (*value)[std::string(key)] = nullptr;
  }
  return value;
}

core::JsonValue worktree_reply(const git::worktrees::WorktreeInfo& info) {
  return with_null_keys(record_value(info),
                        {"head", "branch", "locked_reason", "prunable_reason", "base_ref"});
}

}  // namespace tavrin::engine::host_ops
