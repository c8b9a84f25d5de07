#pragma once

// The language-server requests of remote users, served by the host's language-server service when it has one;
// the requests come with the language-server client.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::engine::lsp {

class LspService;

/// Runs one request of the family with the engine context, its subtype and
/// parameters. Until the subsystem lands every request fails with "{subtype}
/// is not available in this build".
Result<nlohmann::json, std::string> lsp_operations(AppContext& ctx, std::string_view subtype,
                                                   const nlohmann::json& params,
                                                   std::shared_ptr<LspService> service);

}  // namespace tavrin::engine::lsp
