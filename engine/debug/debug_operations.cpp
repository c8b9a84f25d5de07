#include "engine/debug/debug_operations.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::debug {

Result<nlohmann::json, std::string> debug_operations(AppContext& /*ctx*/, std::string_view subtype,
                                                     const nlohmann::json& /*params*/,
                                                     std::shared_ptr<DebugService> /*service*/) {
  return unexpected(fmt::format("{} is not available in this build", subtype));
}

}  // namespace tavrin::engine::debug
