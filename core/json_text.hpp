#pragma once

// Strict JSON text: the reader every record file and wire message goes
// through, and the writer of compact and pretty text.
//
// Error texts and positions are those our records have always reported, e.g.
// "EOF while parsing a value at line 1 column 0" for an empty text. Columns
// count bytes consumed on the line.

#include <string>
#include <string_view>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Parses one JSON value followed only by blanks. Objects keep repeated keys
/// (readers refuse them); non-negative integers become UInt, negative ones
/// Int, and numbers with a fraction, an exponent or too many digits Float.
/// Nesting deeper than 127 containers, invalid UTF-8 inside strings and
/// anything after the value are errors.
Result<Node, ReadError> parse_json(std::string_view text);

/// Writes a node as JSON text: compact (`{"a":1,"b":[true,null]}`) or pretty
/// (two-space indent, `"key": value`). Floats take their shortest form that
/// reads back the same (1.0, 1e20); NaN and infinities become null. Only `"`,
/// `\` and control characters are escaped.
std::string write_json_text(const Node& node, bool pretty = false);

/// Appends the shortest text of a finite double that reads back the same, in
/// the JSON writer's style: "1.0", "0.001", "1e-7", "1.5e300".
void append_json_float(std::string& out, double value);

/// Appends `text` as a quoted JSON string. Invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavrin::core
