#pragma once

// TOML documents: the reader of our TOML configuration records.

#include <string_view>

#include "core/node.hpp"
#include "core/result.hpp"

namespace tavrin::core {

/// Parses a TOML document into an Object node whose members follow the
/// document order. Integers become Int, date and time literals Datetime (their
/// TOML text). A key defined twice and every other syntax error fail with
/// "TOML parse error: <reason>" at the position of the fault.
Result<Node, ReadError> parse_toml(std::string_view text);

}  // namespace tavrin::core
