#include "engine/sessions/reader/own_mcp_status_board.hpp"

#include "core/time.hpp"

namespace tavrin::engine::sessions::reader {

bool OwnMcpStatusBoard::offer(std::string_view server, std::string_view session_id, std::string_view status) {
  if (server != "tavrin" && server != "tavrin_internal") return false;
  std::lock_guard lock(mutex_);
  auto it = reports_.find(server);
  if (it != reports_.end() && it->second.session_id == session_id && it->second.status == status)
    return false;
  reports_.insert_or_assign(std::string(server), Report{std::string(session_id), std::string(status),
                                                        core::format_rfc3339(core::now())});
  return true;
}

std::map<std::string, OwnMcpStatusBoard::Report, std::less<>> OwnMcpStatusBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

}  // namespace tavrin::engine::sessions::reader
