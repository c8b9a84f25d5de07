#include "engine/sessions/agent_pid_record.hpp"

#include <signal.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::agent_pid_registry";

}  // namespace

std::optional<std::string> process_start_token(pid_t pid) {
  auto stat = core::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t paren = stat->rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // Fields from 3 on follow the command name; the start time is field 22.
  std::string_view rest = std::string_view(*stat).substr(paren + 1);
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    if (i == rest.size()) break;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (++field == 22) return std::string(rest.substr(start, i - start));
  }
  return std::nullopt;
}

void write_agent_pid_record(const std::filesystem::path& dir, pid_t pid, std::string_view agent_id,
                            std::string_view cli_binary) {
  if (::kill(pid, 0) != 0) return;
  auto token = process_start_token(pid);
  if (!token) return;
  nlohmann::ordered_json record;
  record["pid"] = pid;
  record["cli_binary"] = cli_binary;
  record["agent_id"] = agent_id;
  record["spawned_at_ms"] = core::now_ms();
  record["start_token"] = *token;
  const std::filesystem::path path = dir / (std::to_string(pid) + ".json");
  if (auto written = core::atomic_write(path, core::dump_json(record)); !written)
    log::warn(kTarget, "agent-pid registry: failed to write {}: {}", path.string(),
              written.error().display());
}

void remove_agent_pid_record(const std::filesystem::path& dir, pid_t pid) {
  if (dir.empty() || pid <= 0) return;
  const std::filesystem::path path = dir / (std::to_string(pid) + ".json");
  auto text = core::read_file_if_exists(path);
  if (!text) {
    log::warn(kTarget, "agent-pid registry: failed to read {}: {}", path.string(), text.error().message);
    return;
  }
  if (!*text) return;
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec)
    log::warn(kTarget, "agent-pid registry: failed to remove {}: {}", path.string(), ec.message());
}

}  // namespace tavrin::engine::sessions
