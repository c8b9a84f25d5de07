#include "engine/host/editor_operations.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::host {

Result<nlohmann::json, std::string> editor_operations(AppContext& /*ctx*/, std::string_view subtype,
                                                      const nlohmann::json& /*params*/) {
  return unexpected(fmt::format("{} is not available in this build", subtype));
}

}  // namespace tavrin::engine::host
