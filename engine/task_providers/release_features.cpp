#include "engine/task_providers/release_features.hpp"

#include "core/json_text.hpp"

namespace tavrin::engine::task_providers {

const std::string_view kReleaseFeaturesDocument = "{\n  \"jira\": false,\n  \"linear\": false\n}\n";

Result<ReleaseFeatures, std::string> parse_release_features(std::string_view text) {
  auto node = core::parse_json(text);
  if (!node) return unexpected(node.error().display());
  if (!node->is_object()) return unexpected(std::string("expected an object"));
  ReleaseFeatures features;
  bool seen_jira = false;
  bool seen_linear = false;
  for (const auto& member : node->members()) {
    bool* target = nullptr;
    bool* seen = nullptr;
    if (member.key == "jira") {
      target = &features.jira;
      seen = &seen_jira;
    } else if (member.key == "linear") {
      target = &features.linear;
      seen = &seen_linear;
    } else {
      return unexpected("unknown field `" + member.key + "`, expected `jira` or `linear`");
    }
    if (*seen) return unexpected("duplicate field `" + member.key + "`");
    if (member.value.kind() != core::NodeKind::Bool)
      return unexpected("`" + member.key + "` must be a boolean");
    *seen = true;
    *target = member.value.as_bool();
  }
  if (!seen_jira) return unexpected(std::string("missing field `jira`"));
  if (!seen_linear) return unexpected(std::string("missing field `linear`"));
  return features;
}

}  // namespace tavrin::engine::task_providers
