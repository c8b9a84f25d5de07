#include "desktop/ipc/command_error.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::desktop::ipc {

nlohmann::json CommandError::to_json() const {
  nlohmann::json out = {{"kind", std::string(code())}, {"message", message}};
  if (field) out["field"] = *field;
  return out;
}

}  // namespace tavrin::desktop::ipc
