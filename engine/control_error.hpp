#pragma once

// The common error answer of the host-control families: a JSON object whose
// `ok` is false and whose `error` names what went wrong. Families whose
// failures travel inside their reply (plugins, debugger) answer with it.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine {

/// {"ok": false, "error": {"code", "message"}}, with "details" in `error`
/// only when given.
nlohmann::json control_error_value(std::string_view code, std::string_view message,
                                   const nlohmann::json* details = nullptr);

}  // namespace tavrin::engine
