#include "core/methodology/variable_type.hpp"

#include "core/record.hpp"

namespace tavrin::core::methodology {

namespace {

// Besides the plain name, a one-key map whose value is null names a variant;
// a value other than null would be data, which these kinds do not have.
template <class E>
Result<E, ReadError> read_unit_variant(const Node& node) {
  E value{};
  if (node.is_object() && node.size() == 1 && !node.members()[0].value.is_null()) {
    const Member& member = node.members()[0];
    Node name = Node::string(member.key);
    name.set_origin(node.origin());
    name.set_marks(member.key_mark, member.key_mark);
    TAVRIN_TRY(detail::read_enum(value, name, ReadScope{}));
    return unexpected(invalid_type(member.value, "unit variant"));
  }
  TAVRIN_TRY(detail::read_enum(value, node, ReadScope{}));
  return value;
}

}  // namespace

Result<VariableType, ReadError> read_value(const Node& node, std::type_identity<VariableType>) {
  return read_unit_variant<VariableType>(node);
}

Result<InputVariableType, ReadError> read_value(const Node& node, std::type_identity<InputVariableType>) {
  return read_unit_variant<InputVariableType>(node);
}

}  // namespace tavrin::core::methodology
