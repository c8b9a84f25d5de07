#include "engine/sessions/agent_pid_record.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::agent_pid_registry";

std::filesystem::path record_path(const std::filesystem::path& dir, pid_t pid) {
  return dir / (std::to_string(pid) + ".json");
}

// Why a record's process is known to be gone; none while it may still run.
std::optional<std::string_view> gone_reason(pid_t pid, std::string_view recorded_token) {
  // ESRCH: no such process; EPERM: the pid is another user's, so not our agent.
  if (::kill(pid, 0) != 0) {
    if (errno == ESRCH || errno == EPERM) return "ProcessDead";
    return std::nullopt;
  }
  auto token = process_start_token(pid);
  if (!token) return std::nullopt;
  if (*token != recorded_token) return "IdentityMismatch";
  return std::nullopt;
}

// The record's pid and start token, when the text holds both.
std::optional<std::pair<pid_t, std::string>> parse_record(std::string_view text) {
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto pid = value.find("pid");
  auto token = value.find("start_token");
  if (pid == value.end() || !pid->is_number_unsigned() || token == value.end() || !token->is_string())
    return std::nullopt;
  const auto number = pid->get<std::uint64_t>();
  if (number == 0 || number > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return std::pair{static_cast<pid_t>(number), token->get<std::string>()};
}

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
  const std::filesystem::path path = record_path(dir, pid);
  if (auto written = core::atomic_write(path, core::dump_json(record)); !written)
    log::warn(kTarget, "agent-pid registry: failed to write {}: {}", path.string(),
              written.error().display());
}

void remove_agent_pid_record(const std::filesystem::path& dir, pid_t pid) {
  if (dir.empty() || pid <= 0) return;
  const std::filesystem::path path = record_path(dir, pid);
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

bool remove_agent_pid_record_if_gone(const std::filesystem::path& dir, pid_t pid) {
  if (dir.empty() || pid <= 0) return false;
  const std::filesystem::path path = record_path(dir, pid);
  auto text = core::read_file_if_exists(path);
  if (!text) {
    log::warn(kTarget, "agent-pid registry: failed to read {}: {}", path.string(), text.error().message);
    return false;
  }
  if (!*text) return false;
  auto record = parse_record(**text);
  if (!record || record->first != pid) {
    log::warn(kTarget, "agent-pid registry: keeping unparseable record {}", path.string());
    return false;
  }
  auto reason = gone_reason(pid, record->second);
  if (!reason) return false;
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec) {
    log::warn(kTarget, "agent-pid registry: failed to remove {}: {}", path.string(), ec.message());
    return false;
  }
  log::debug(kTarget, "agent-pid registry: dropping stale record pid {} ({}); no kill", pid, *reason);
  return true;
}

std::size_t prune_gone_agent_pid_records(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      log::warn(kTarget, "agent-pid registry: cannot read {}: {}", dir.string(), ec.message());
    return 0;
  }
  // Only names a record is written under: the pid in decimal and ".json".
  std::vector<pid_t> pids;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    const std::string_view digits(name.data(), name.size() - 5);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    pids.push_back(pid);
  }
  std::size_t removed = 0;
  for (pid_t pid : pids) removed += remove_agent_pid_record_if_gone(dir, pid) ? 1 : 0;
  return removed;
}

}  // namespace tavrin::engine::sessions
