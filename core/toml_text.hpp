#pragma once

// TOML documents: the reader of our TOML configuration records.

#include <string>
#include <string_view>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Parses a TOML document into an Object node whose members follow the
/// document order. Integers become Int, date and time literals Datetime (their
/// TOML text). A key defined twice and every other syntax error fail with
/// "TOML parse error: <reason>" at the position of the fault.
Result<Node, ReadError> parse_toml(std::string_view text);

/// `text` as a TOML basic string: quoted, with quotes, backslashes and control
/// characters escaped; invalid UTF-8 is replaced so the result always parses.
std::string toml_basic_string(std::string_view text);

}  // namespace tavrin::core
