#include "engine/mcp_http_server/routes.hpp"

namespace tavrin::engine::mcp_http_server {

Reply handle_emulator_request(ServerContext&, const RawRequest&) { return not_available_response("x"); }
Reply handle_ide_request(ServerContext&, const RawRequest&) { return not_available_response("x"); }

}  // namespace tavrin::engine::mcp_http_server
