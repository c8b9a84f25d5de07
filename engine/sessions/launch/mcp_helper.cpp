#include "engine/sessions/launch/mcp_helper.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/process.hpp"

namespace tavrin::engine::sessions::launch {

Result<std::filesystem::path, std::string> find_mcp_helper() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = self.parent_path() / "tavrin-mcp";
    if (std::filesystem::is_regular_file(beside, ec) && ::access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  if (path) {
    if (auto found = core::find_program_in_path("tavrin-mcp", path)) return std::filesystem::path(*found);
  }
  return unexpected(std::string("tavrin-mcp binary not found. Ensure it is built and available."));
}

}  // namespace tavrin::engine::sessions::launch
