#include "engine/control_error.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine {

nlohmann::json control_error_value(std::string_view code, std::string_view message,
                                   const nlohmann::json* details) {
  nlohmann::json error = {{"code", code}, {"message", message}};
  if (details) error["details"] = *details;
  return {{"ok", false}, {"error", std::move(error)}};
}

}  // namespace tavrin::engine
