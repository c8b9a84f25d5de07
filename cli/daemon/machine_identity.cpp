#include "cli/daemon/machine_identity.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/atomic_file.hpp"
#include "core/file_lock.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon";

std::string host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return "unknown";
  buffer[HOST_NAME_MAX] = '\0';
  return core::to_utf8_lossy(buffer);
}

MachineInfo fresh_machine_info() {
  return MachineInfo{core::Uuid::new_v4(), std::nullopt, std::nullopt, "linux",
                     host_name(),          std::nullopt, std::nullopt};
}

// What the file holds: its text when it could be read, else why not.
struct MachineFile {
  bool exists = false;
  std::optional<std::string> text;
  std::string problem;  // why the record is not valid; empty when it is
  std::optional<MachineInfo> info;
};

MachineFile read_machine_file(const std::filesystem::path& path) {
  MachineFile file;
  auto text = core::read_file(path);
  if (!text) {
    file.exists = !text.error().is_not_found();
    file.problem = text.error().display();
    return file;
  }
  file.exists = true;
  file.text = std::move(*text);
  if (!core::is_valid_utf8(*file.text)) {
    file.problem = "stream did not contain valid UTF-8";
    return file;
  }
  auto info = core::read_yaml<MachineInfo>(*file.text);
  if (!info) {
    file.problem = info.error().display();
    return file;
  }
  file.info = std::move(*info);
  return file;
}

// The top-level entries of `text`: those of the whole document when it is
// one mapping, otherwise those of each line that is one on its own.
std::vector<core::Member> candidate_entries(const std::string& text) {
  auto document = core::parse_yaml(text);
  if (document && document->kind() == core::NodeKind::Object) return document->members();
  std::vector<core::Member> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = core::parse_yaml(std::string_view(text).substr(start, end - start));
    if (line && line->kind() == core::NodeKind::Object) {
      for (auto& member : line->members()) entries.push_back(std::move(member));
    }
    start = end + 1;
  }
  return entries;
}

// A sibling name that no file has yet, for keeping the unreadable file.
Result<std::filesystem::path, core::IoError> move_aside(const std::filesystem::path& path) {
  const std::string stem = path.string() + ".unreadable-" + std::to_string(core::now_ms());
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path copy = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) return copy;
    if (errno != EEXIST || attempt == 100) return unexpected(core::IoError::rename_failed(path, copy, errno));
  }
}

// Keeps the unreadable file beside the new one and writes the salvaged record.
void repair(const std::filesystem::path& path, const MachineFile& file, const MachineInfo& info,
            const std::vector<std::string>& carried) {
  auto copy = move_aside(path);
  if (!copy) {
    log::warn(kTarget,
              "Machine identity file {} cannot be read ({}) and cannot be moved aside: {}; left as it is",
              path.string(), file.problem, copy.error().display());
    return;
  }
  std::vector<std::string> made;
  for (const auto* key : {"machine_id", "os", "hostname"}) {
    if (std::find(carried.begin(), carried.end(), key) == carried.end()) made.emplace_back(key);
  }
  log::warn(
      kTarget,
      "Machine identity file {} cannot be read ({}); kept it as {}; carried over: [{}]; made anew: [{}]",
      path.string(), file.problem, copy->string(), fmt::join(carried, ", "), fmt::join(made, ", "));
  if (auto written = core::atomic_write(path, core::write_yaml(info)); !written)
    log::warn(kTarget, "Failed to write machine identity file {}: {}", path.string(),
              written.error().display());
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

MachineInfo salvage_machine_info(std::string_view text, std::vector<std::string>* carried) {
  core::Node record = core::to_node(fresh_machine_info());
  std::vector<std::string> taken;
  for (auto& entry : candidate_entries(core::to_utf8_lossy(text))) {
    if (std::find(taken.begin(), taken.end(), entry.key) != taken.end()) continue;
    core::Member* field = nullptr;
    for (auto& member : record.members()) {
      if (member.key == entry.key) field = &member;
    }
    if (!field) continue;
    // A value is carried over only when the record still reads with it.
    core::Node before = field->value;
    field->value = std::move(entry.value);
    if (core::read_node<MachineInfo>(record)) {
      taken.push_back(field->key);
    } else {
      field->value = std::move(before);
    }
  }
  if (carried) *carried = taken;
  return core::read_node<MachineInfo>(record).value();
}

std::string load_or_create_machine_id(const std::filesystem::path& root) {
  const auto path = machine_file(root);
  MachineFile file = read_machine_file(path);
  if (file.info) return file.info->machine_id.to_string();

  std::vector<std::string> carried;
  MachineInfo info = file.text ? salvage_machine_info(*file.text, &carried) : fresh_machine_info();
  const std::string id = info.machine_id.to_string();
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return id;

  // Another process may be creating or repairing the record right now: the
  // first one wins, and the file is judged again under the lock.
  auto lock = core::FileLock::acquire(core::default_lock_path(path), 0600);
  if (!lock) return id;
  file = read_machine_file(path);
  if (file.info) return file.info->machine_id.to_string();
  if (!file.exists) {
    (void)core::atomic_write(path, core::write_yaml(info));
    return id;
  }
  if (file.text) info = salvage_machine_info(*file.text, &carried);
  repair(path, file, info, carried);
  return info.machine_id.to_string();
}

}  // namespace tavrin::cli::daemon
