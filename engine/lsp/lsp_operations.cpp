#include "engine/lsp/lsp_operations.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tavrin::engine::lsp {

Result<nlohmann::json, std::string> lsp_operations(AppContext& /*ctx*/, std::string_view subtype,
                                                   const nlohmann::json& /*params*/,
                                                   std::shared_ptr<LspService> /*service*/) {
  return unexpected(fmt::format("{} is not available in this build", subtype));
}

}  // namespace tavrin::engine::lsp
