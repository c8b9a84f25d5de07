#pragma once

// YAML documents: the reader of every YAML record file and the writer of
// block-style YAML that reads back to the same values.
//
// Plain (unquoted) scalars resolve as in YAML 1.2: `null`, `~` and an empty
// value are null; only `true`/`false` (and their capitalised forms) are
// booleans, so `yes` and `on` stay strings; decimal, `0x`, `0o` and `0b`
// integers; decimal floats and `.inf`/`.nan`. Numbers with a leading zero
// such as `0123` stay strings. Quoted scalars are always strings.

#include <string>
#include <string_view>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Parses one YAML document. Plain scalars keep their source text beside
/// their resolved value; anchors and aliases are resolved; mappings keep
/// repeated keys. An empty text (or one of comments only) is a null node.
/// More than one document fails with "deserializing from YAML containing more
/// than one document is not supported"; syntax errors carry their position.
Result<Node, ReadError> parse_yaml(std::string_view text);

/// Writes a node as a block-style YAML document ending in a newline: mappings
/// as `key: value` lines, nested mappings indented by two, sequences as
/// `- item` lines at their key's indentation, empty containers as `[]`/`{}`.
/// Strings are written plain where that reads back as the same string, single-
/// quoted where it would not (`'yes'`, `'123'`, `''`), double-quoted with
/// escapes when they hold control characters, and as literal blocks when they
/// span lines.
std::string write_yaml_text(const Node& node);

/// The node a plain scalar with this text resolves to (without position).
Node resolve_yaml_plain(std::string_view text);

}  // namespace tavrin::core
