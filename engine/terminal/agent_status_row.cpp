#include "engine/terminal/agent_status_row.hpp"

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace tavrin::engine::terminal {

nlohmann::ordered_json agent_status_row_json(const AgentStatusRow& row) {
  return core::to_ordered_json(row);
}

}  // namespace tavrin::engine::terminal
