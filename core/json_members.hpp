#pragma once

// Lenient reads of JSON members, as the output reader and the adapters read
// agent-made values: a member of another type counts as absent. This header
// brings in the full JSON library; include it from implementation files only.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session_row.hpp"

namespace tavrin::core {

/// The member `key` of an object, or null (also for a value that is no object).
inline const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// The member as text, when it is a string.
inline std::optional<std::string> json_text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

/// The member as a flag, when it is a boolean.
inline std::optional<bool> json_bool(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

/// A map of JSON values as one JSON object.
inline nlohmann::json json_object_of(const JsonMap& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[key] = *value;
  return object;
}

/// A JSON object's members as a map; empty for any other value.
inline JsonMap json_map_of(const nlohmann::json& object) {
  JsonMap map;
  if (!object.is_object()) return map;
  for (auto it = object.begin(); it != object.end(); ++it) map.emplace(it.key(), core::JsonValue(it.value()));
  return map;
}

}  // namespace tavrin::core
