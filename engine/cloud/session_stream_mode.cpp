#include "engine/cloud/session_stream_mode.hpp"

#include <mutex>

namespace tavrin::engine::cloud {

SessionStreamMode session_stream_mode(const StreamModeTable& table, std::string_view session_id) {
  std::shared_lock lock(table.mutex);
  auto entry = table.modes.find(std::string(session_id));
  return entry == table.modes.end() ? SessionStreamMode{} : entry->second;
}

}  // namespace tavrin::engine::cloud
