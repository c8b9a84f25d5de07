#include "cli/daemon/machine_identity.hpp"

#include <unistd.h>

#include <climits>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/file_lock.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace tavrin::cli::daemon {

namespace {

std::string host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return "unknown";
  buffer[HOST_NAME_MAX] = '\0';
  return core::to_utf8_lossy(buffer);
}

std::optional<std::string> read_valid_id(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  auto info = parse_machine_info(*text);
  if (!info) return std::nullopt;
  return info->machine_id.to_string();
}

}  // namespace

std::filesystem::path machine_file(const std::filesystem::path& root) {
  return root / "machine.yaml";
}

std::optional<MachineInfo> parse_machine_info(std::string_view text) {
  auto info = core::read_yaml<MachineInfo>(text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::string load_or_create_machine_id(const std::filesystem::path& root) {
  const auto path = machine_file(root);
  if (auto id = read_valid_id(path)) return *id;

  MachineInfo fresh{core::Uuid::new_v4(), std::nullopt, std::nullopt, "linux",
                    host_name(),          std::nullopt, std::nullopt};
  const std::string id = fresh.machine_id.to_string();
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return id;

  // Another process may be creating the record right now: the first one wins.
  auto lock = core::FileLock::acquire(core::default_lock_path(path), 0600);
  if (!lock) return id;
  if (auto id_now = read_valid_id(path)) return *id_now;
  (void)core::atomic_write(path, core::write_yaml(fresh));
  return id;
}

}  // namespace tavrin::cli::daemon
