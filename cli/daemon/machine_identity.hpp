#pragma once

// The machine id of this installation, kept in `machine.yaml` in the data
// root. The command line's loader returns only the id and never fails. A file
// that does not hold a valid record is never lost: it is moved aside, what
// can still be read of it is carried over, and only what is missing is made
// anew (so a damaged file keeps its machine id and cloud registration).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The fields of `text` that still read as valid values of the record, each
/// taken from its first occurrence, over a fresh record (a new machine id, os
/// "linux", this host's name, nulls elsewhere) for the rest. `carried` gets
/// the keys taken from the text. Works on any bytes: a text that is not one
/// YAML document is read line by line, invalid UTF-8 replaced.
MachineInfo salvage_machine_info(std::string_view text, std::vector<std::string>* carried = nullptr);

/// The machine id (lowercase hyphenated) of `<root>/machine.yaml`. A missing
/// file is created with a fresh record. A file that is there but does not
/// hold a valid record is renamed to a new sibling
/// "machine.yaml.unreadable-<milliseconds>" (never over an earlier one), with
/// a warning naming it, and a record salvaged from it
/// (`salvage_machine_info`) is written in its place. Creation and repair are
/// atomic and made under the file's lock, after reading the file again under
/// that lock, so two processes agree on one id. The root is never created.
/// When nothing can be written, or the file cannot be moved aside (it then
/// stays as it is), the id is still returned: the salvaged one, else a new
/// one each time.
std::string load_or_create_machine_id(const std::filesystem::path& root);

}  // namespace tavrin::cli::daemon
