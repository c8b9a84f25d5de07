#pragma once

// The machine id of this installation, kept in `machine.yaml` in the data
// root. The command line's loader returns only the id, never fails, and
// replaces a file that does not hold a valid record.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace tavrin::cli::daemon {

/// The record of `machine.yaml`; keys written in this order, absent values as null.
struct MachineInfo {
  core::Uuid machine_id;
  std::optional<std::string> friendly_name;
  std::optional<core::SystemTime> registered_at;
  std::string os;
  std::string hostname;
  std::optional<core::Uuid> host_id;
  std::optional<core::Uuid> tenant_id;

  static constexpr std::string_view record_name = "MachineInfo";
  static void fields(auto& f, auto& self) {
    f.field("machine_id", self.machine_id);
    f.nullable("friendly_name", self.friendly_name);
    f.nullable("registered_at", self.registered_at);
    f.field("os", self.os);
    f.field("hostname", self.hostname);
    f.nullable("host_id", self.host_id);
    f.nullable("tenant_id", self.tenant_id);
  }
};

/// `<root>/machine.yaml`.
std::filesystem::path machine_file(const std::filesystem::path& root);

/// The record in `text` when it is exactly one YAML document holding a valid
/// `MachineInfo`; none otherwise.
std::optional<MachineInfo> parse_machine_info(std::string_view text);

/// The machine id (lowercase hyphenated) of `<root>/machine.yaml`; when the
/// file is missing or not a valid record, a fresh record (os "linux", the host
/// name or "unknown", nulls elsewhere) is written in its place and its id
/// returned. The write is atomic and made under the file's lock, after reading
/// the file again under that lock, so two processes agree on one id. The root
/// is never created; a failed write is silent and the fresh id still returned.
std::string load_or_create_machine_id(const std::filesystem::path& root);

}  // namespace tavrin::cli::daemon
