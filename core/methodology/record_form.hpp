#pragma once

// The records of methodology and spec files are maps when written in YAML:
// unlike a JSON record, a YAML one has no sequence form, and a sequence where
// one is due is an invalid type ("invalid type: sequence, expected struct
// X"). Every record of this namespace is read through this hook, found by
// argument-dependent lookup; the tagged validation rules keep their sequence
// form, since a union's alternatives are read by the union itself.

#include <type_traits>

#include "core/record.hpp"

namespace tavrin::core::methodology {

template <detail::Record T>
Result<T, ReadError> read_value(const Node& node, std::type_identity<T>) {
  const ReadScope scope;
  if (node.is_array() && node.origin() == Origin::Yaml) {
    return unexpected(detail::not_a_record(node, T::record_name, scope));
  }
  T value{};
  auto result = detail::read_fields(value, node, scope);
  if (!result) return unexpected(std::move(result.error()));
  return value;
}

}  // namespace tavrin::core::methodology
