#include "engine/cloud/process_boot_id.hpp"

#include "core/uuid.hpp"

namespace tavrin::engine::cloud {

const std::string& process_boot_id() {
  static const std::string id = core::Uuid::new_v4().to_string();
  return id;
}

}  // namespace tavrin::engine::cloud
