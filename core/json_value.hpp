#pragma once

// nlohmann JSON values and the document tree: strict parsing, conversions
// both ways, and a compact dump that never throws.
//
// In-memory values (`nlohmann::json`) keep keys sorted; records written as
// text keep their declared order through `nlohmann::ordered_json`.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Parses JSON text into a value. Strict: a key given twice in an object is
/// an error ("duplicate entry with key \"k\""), and every other error has the
/// texts and positions of `parse_json`.
Result<nlohmann::json, ReadError> parse_json_value(std::string_view text);

/// Converts a node; when an object repeats a key the last one wins.
nlohmann::json node_to_json(const Node& node);
/// Converts a node, refusing an object that repeats a key.
Result<nlohmann::json, ReadError> try_node_to_json(const Node& node);
/// Converts a node keeping member order; when an object repeats a key the
/// last one wins.
nlohmann::ordered_json node_to_ordered_json(const Node& node);

/// Converts a value into a node without positions (origin Memory).
Node node_from_json(const nlohmann::json& value);
Node node_from_json(const nlohmann::ordered_json& value);

/// Compact JSON text in the writer's style of `write_json_text`; invalid
/// UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);

/// A generic JSON value that a record struct can hold while its header keeps
/// to `json_fwd.hpp`. Copies are deep. Code that looks inside includes the
/// full nlohmann header.
class JsonValue {
 public:
  /// JSON null.
  JsonValue();
  JsonValue(const nlohmann::json& value);  // NOLINT: implicit on purpose
  JsonValue(nlohmann::json&& value);       // NOLINT
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  nlohmann::json& get() { return *value_; }
  const nlohmann::json& get() const { return *value_; }
  nlohmann::json& operator*() { return *value_; }
  const nlohmann::json& operator*() const { return *value_; }
  nlohmann::json* operator->() { return value_.get(); }
  const nlohmann::json* operator->() const { return value_.get(); }

  /// True for null and for an empty object, array or string.
  bool empty() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::unique_ptr<nlohmann::json> value_;
};

/// Records read any value into a JsonValue (a key given twice is an error)
/// and write it back unchanged.
Result<JsonValue, ReadError> read_value(const Node& node, std::type_identity<JsonValue>);
Node write_value(const JsonValue& value);

}  // namespace tavrin::core
