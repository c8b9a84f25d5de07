#pragma once

// One registered spec root (a project folder whose specifications the program
// manages), as the spec-root commands return it.

#include <span>
#include <string>
#include <string_view>

#include "core/methodology/record_form.hpp"
#include "core/record.hpp"

namespace tavrin::core::methodology {

struct SpecRootEntry {
  /// The spec root's folder.
  std::string path;
  /// The name shown for it.
  std::string name;

  static constexpr std::string_view record_name = "SpecRootEntry";
  static void fields(auto& f, auto& self) {
    f.field("path", self.path);
    f.field("name", self.name);
  }
  friend bool operator==(const SpecRootEntry&, const SpecRootEntry&) = default;
};

/// Compact JSON of one entry: `{"path":...,"name":...}`.
std::string write_spec_root_entry_json(const SpecRootEntry& entry);
/// Compact JSON array of the entries in order; `[]` when there are none.
std::string write_spec_root_entries_json(std::span<const SpecRootEntry> entries);

}  // namespace tavrin::core::methodology
