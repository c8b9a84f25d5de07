#include "adapters/adapter_family.hpp"

namespace tavrin::adapters {

std::string_view adapter_family_name(AdapterFamily family) {
  for (const auto& [value, name] : enum_names(family)) {
    if (value == family) return name;
  }
  return {};
}

std::optional<AdapterFamily> adapter_family_named(std::string_view name) {
  for (const auto& [value, known] : enum_names(AdapterFamily{})) {
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace tavrin::adapters
