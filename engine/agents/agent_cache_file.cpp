#include "engine/agents/agent_cache_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "core/storage_paths.hpp"

namespace tavrin::engine::agents::detail {

std::optional<std::filesystem::path> cache_file(std::string_view agent_id, std::string_view suffix) {
  auto root = core::storage_root();
  if (!root) return std::nullopt;
  return *root / "cache" / (std::string(agent_id) + std::string(suffix));
}

void replace_whole(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) std::filesystem::remove(temp, ec);
}

void CooldownRegister::note(std::string_view agent_id, bool mark) {
  std::lock_guard lock(mutex_);
  if (mark) {
    marks_.insert_or_assign(std::string(agent_id), std::chrono::steady_clock::now());
  } else if (auto it = marks_.find(agent_id); it != marks_.end()) {
    marks_.erase(it);
  }
}

bool CooldownRegister::cooling_down(std::string_view agent_id, std::chrono::seconds cooldown) const {
  std::lock_guard lock(mutex_);
  auto it = marks_.find(agent_id);
  if (it == marks_.end()) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second) <
         cooldown;
}

}  // namespace tavrin::engine::agents::detail
