#include "core/methodology/spec_root_entry.hpp"

#include <vector>

namespace tavrin::core::methodology {

std::string write_spec_root_entry_json(const SpecRootEntry& entry) {
  return write_json(entry);
}

std::string write_spec_root_entries_json(std::span<const SpecRootEntry> entries) {
  return write_json(std::vector<SpecRootEntry>(entries.begin(), entries.end()));
}

}  // namespace tavrin::core::methodology
