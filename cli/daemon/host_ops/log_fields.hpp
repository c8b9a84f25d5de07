#pragma once

// How the daemon's log lines show field values that may be absent or lists.

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/text.hpp"

namespace tavrin::cli::daemon {

/// `Some("text")` or `None`.
inline std::string optional_field(const std::optional<std::string>& value) {
  return value ? "Some(" + core::rust_debug_string(*value) + ")" : "None";
}

/// `Some(7)` or `None`.
template <class T>
std::string optional_number(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

/// `["a", "b"]`.
inline std::string list_field(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::rust_debug_string(values[i]);
  }
  return out + "]";
}

}  // namespace tavrin::cli::daemon
