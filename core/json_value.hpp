#pragma once

// nlohmann JSON values and the document tree: strict parsing, conversions
// both ways, and a compact dump that never throws.
//
// In-memory values (`nlohmann::json`) keep keys sorted; records written as
// text keep their declared order through `nlohmann::ordered_json`.

#include <string>
#include <string_view>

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

}  // namespace tavrin::core
