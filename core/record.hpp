#pragma once

// Typed reading and writing of records: the structs every stored file and
// wire message of the system is made of.
//
// A record lists its fields once; the same declaration serves reading (`self`
// is `T&`) and writing (`self` is `const T&`):
//
//   struct Person {
//     std::string name;
//     std::optional<std::uint32_t> age;
//     std::vector<std::string> tags;
//     Mode mode = Mode::Ask;
//     static constexpr std::string_view record_name = "Person";
//     static void fields(auto& f, auto& self) {
//       f.field("name", self.name);      // required; always written
//       f.field("age", self.age);        // optional: missing or null is nullopt; left out when unset
//       f.defaulted("tags", self.tags);  // missing keeps the struct's default; always written
//       f.defaulted("mode", self.mode);
//     }
//   };
//
// Field forms: `field`, `defaulted`, `omit_empty` (defaulted, left out when
// empty or equal to a given default), `nullable` (an optional written as null
// when unset), and `custom` / `custom_defaulted` (read and write callables for
// odd fields; for an optional member they may work on the type inside it).
//
// Reading walks the members in document order, so the first error in the
// document wins: a known key seen twice is "duplicate field `x`", unknown keys
// are ignored, and afterwards the first required field not seen (in declaration
// order) is "missing field `x`". A record may also arrive as an array of its
// fields in declaration order, where only defaulted fields may be left off the
// end. The error texts are part of our interface.
//
// Enumerations declare `enum_names(E)` next to them, returning an array of
// {value, name} pairs. A std::variant of records is a tagged union: each
// alternative has `static constexpr std::string_view tag`, and the tag sits
// under "type" unless a constexpr `TaggedUnion tagged_union(std::type_identity<V>)`
// beside the alternatives says otherwise. Other value types provide `Result<T, ReadError> read_value(const
// Node&, std::type_identity<T>)` and `Node write_value(const T&)` found by
// argument-dependent lookup, or specialize `RecordValue<T>` (for types of other
// libraries, whose namespaces we cannot add to).

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_text.hpp"
#include "core/json_value.hpp"
#include "core/node.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/toml_text.hpp"
#include "core/uuid.hpp"
#include "core/yaml_text.hpp"

namespace tavrin::core {

/// What a reader passes down to the values it reads.
struct ReadScope {
  /// Inside a tagged union, whose members were gathered before the record was
  /// known: YAML plain scalars keep their resolved type (a plain 42 is not a
  /// string), and errors carry no position of their own (the enclosing
  /// container places them).
  bool buffered = false;
};

/// Describes a value the way error texts do: "null", "boolean `true`",
/// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const Node& node);

/// "invalid type: <the node>, expected <expected>", placed at the node.
ReadError invalid_type(const Node& node, std::string_view expected, const ReadScope& scope = {});
/// "invalid value: <the node>, expected <expected>", placed at the node.
ReadError invalid_value(const Node& node, std::string_view expected, const ReadScope& scope = {});
/// A free-form reason about a value, placed where a wrong value is.
ReadError value_error(const Node& node, std::string message, const ReadScope& scope = {});
/// "unknown variant `value`, expected one of `a`, `b`, `c`" (or the one-,
/// two- and no-variant forms), placed at the node.
ReadError unknown_variant(const Node& node, std::string_view value, std::span<const std::string_view> names,
                          const ReadScope& scope = {});

/// How a std::variant of records is tagged: its name in error texts
/// ("internally tagged enum <name>") and the key holding the tag.
struct TaggedUnion {
  std::string_view name;
  std::string_view key = "type";
};

/// Hook for value types of other libraries: specialize with
/// `static Result<T, ReadError> read(const Node&)` and `static Node write(const T&)`.
template <class T>
struct RecordValue {};

namespace detail {

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsOptional = IsOptional<T>::value;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

template <class T>
concept StringMap = std::same_as<typename T::key_type, std::string> && requires {
  typename T::mapped_type;
};

template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  enum_names(e);
};

template <class T>
concept GenericJson = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
concept HasRecordValue = requires(const Node& n, const T& v) {
  { RecordValue<T>::read(n) } -> std::same_as<Result<T, ReadError>>;
  { RecordValue<T>::write(v) } -> std::same_as<Node>;
};

template <class T>
concept HasReadValue = requires(const Node& n) {
  { read_value(n, std::type_identity<T>{}) } -> std::same_as<Result<T, ReadError>>;
};

template <class T>
concept HasWriteValue = requires(const T& v) {
  { write_value(v) } -> std::same_as<Node>;
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    if constexpr (sizeof(T) == 2) return "i16";
    if constexpr (sizeof(T) == 4) return "i32";
    if constexpr (sizeof(T) == 8) return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    if constexpr (sizeof(T) == 8) return "u64";
  }
}

// The scalar and structural pieces, shared by every record (record.cpp).
Result<bool, ReadError> read_bool(const Node& node, const ReadScope& scope);
Result<std::int64_t, ReadError> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                            std::string_view name, const ReadScope& scope);
Result<std::uint64_t, ReadError> read_unsigned(const Node& node, std::uint64_t max, std::string_view name,
                                               const ReadScope& scope);
Result<double, ReadError> read_float(const Node& node, std::string_view name, const ReadScope& scope);
Result<std::string_view, ReadError> read_string(const Node& node, std::string_view expected,
                                                const ReadScope& scope);
// The name of an enumeration value or union tag, before it is looked up.
Result<std::string_view, ReadError> read_variant_name(const Node& node, const ReadScope& scope);
// A YAML empty value (`key:` with nothing), which reads as an empty container.
bool reads_as_empty(const Node& node, const ReadScope& scope);
// Gives an error that has no position (one from inside a tagged union) the
// position of the child of `container` it came from.
void place_child_error(ReadError& error, const Node& container, std::size_t index, const ReadScope& scope);
ReadError missing_field(const Node& record, std::string_view key, const ReadScope& scope);
ReadError duplicate_field(const Node& record, const Member& member, const ReadScope& scope);
ReadError duplicate_entry(const Node& map, const Member& member, const ReadScope& scope);
ReadError too_few_elements(const Node& array, std::size_t length, std::string_view record_name,
                           std::size_t fields, const ReadScope& scope);
ReadError too_many_elements(const Node& array, std::size_t fields, const ReadScope& scope);
ReadError not_a_record(const Node& node, std::string_view record_name, const ReadScope& scope);
ReadError not_a_union(const Node& node, std::string_view union_name, const ReadScope& scope);

// Generic JSON values (json_value.cpp).
Result<void, ReadError> read_generic(const Node& node, nlohmann::json& out, const ReadScope& scope);
Result<void, ReadError> read_generic(const Node& node, nlohmann::ordered_json& out, const ReadScope& scope);
Node write_generic(const nlohmann::json& value);
Node write_generic(const nlohmann::ordered_json& value);

template <class T>
Result<void, ReadError> read_into(T& out, const Node& node, const ReadScope& scope);
template <class T>
Node write_node(const T& value);

enum class Presence : std::uint8_t {
  Required,   // missing is an error
  Optional,   // missing is nullopt; an array form must still give it
  Defaulted,  // missing keeps the current value
};

template <class M>
constexpr Presence presence_of_field() {
  return kIsOptional<M> ? Presence::Optional : Presence::Required;
}

// Reads and writes a field with the generic reader and writer.
struct ValueCodec {
  template <class M>
  Result<void, ReadError> read(M& out, const Node& node, const ReadScope& scope) const {
    return read_into(out, node, scope);
  }
  template <class M>
  std::optional<Node> write(const M& value) const {
    if constexpr (kIsOptional<M>) {
      if (!value) return std::nullopt;
    }
    return write_node(value);
  }
};

// Reads and writes a field with the callables of `custom`. They may work on
// the member's type or, for an optional member, on the type inside it; the
// reader may also take the ReadScope as a second argument.
template <class R, class W>
struct CallableCodec {
  const R& read_fn;
  const W& write_fn;

  auto call_read(const Node& node, const ReadScope& scope) const {
    if constexpr (std::is_invocable_v<const R&, const Node&, const ReadScope&>) {
      return read_fn(node, scope);
    } else {
      return read_fn(node);
    }
  }

  template <class M>
  Result<void, ReadError> read(M& out, const Node& node, const ReadScope& scope) const {
    using Returned = decltype(call_read(node, scope));
    if constexpr (kIsOptional<M> && !std::is_same_v<Returned, Result<M, ReadError>>) {
      if (node.is_null()) {
        out.reset();
        return {};
      }
    }
    auto result = call_read(node, scope);
    if (!result) return unexpected(std::move(result.error()));
    out = std::move(*result);
    return {};
  }

  template <class M>
  std::optional<Node> write(const M& value) const {
    if constexpr (kIsOptional<M> && !std::is_invocable_v<const W&, const M&>) {
      if (!value) return std::nullopt;
      return write_fn(*value);
    } else {
      return write_fn(value);
    }
  }
};

// The set of fields seen while reading one object.
class FieldSet {
 public:
  bool test(std::size_t i) const {
    return i < kInline ? (bits_[i / 64] >> (i % 64)) & 1 : i - kInline < more_.size() && more_[i - kInline];
  }
  void set(std::size_t i) {
    if (i < kInline) {
      bits_[i / 64] |= std::uint64_t{1} << (i % 64);
      return;
    }
    if (more_.size() <= i - kInline) more_.resize(i - kInline + 1);
    more_[i - kInline] = true;
  }

 private:
  static constexpr std::size_t kInline = 128;
  std::uint64_t bits_[2] = {0, 0};
  std::vector<bool> more_;
};

// When a field is left out of what is written.
enum class WriteRule : std::uint8_t { Always, SkipEmpty, NullWhenUnset };

// The field forms every visitor offers; each one reduces them to
// `visit(key, member, presence, codec)` plus what writing needs.
template <class Derived>
class FieldForms {
 public:
  /// A required field, or for a std::optional member one that may be missing
  /// or null (nullopt, and left out when writing while unset).
  template <class M>
  void field(std::string_view key, M& member) {
    self().template visit<WriteRule::Always>(key, member, presence_of_field<std::remove_const_t<M>>(),
                                             ValueCodec{});
  }
  /// A field that keeps the member's current value when missing; always written.
  template <class M>
  void defaulted(std::string_view key, M& member) {
    self().template visit<WriteRule::Always>(key, member, Presence::Defaulted, ValueCodec{});
  }
  /// A defaulted field left out when writing while empty (an empty container
  /// or string, an unset optional, or a value equal to a value-initialised one).
  template <class M>
  void omit_empty(std::string_view key, M& member) {
    self().template visit<WriteRule::SkipEmpty>(key, member, Presence::Defaulted, ValueCodec{});
  }
  /// A defaulted field left out when writing while equal to `default_value`.
  template <class M, class D>
  void omit_empty(std::string_view key, M& member, const D& default_value) {
    self().visit_default(key, member, default_value);
  }
  /// An optional field written as null while unset.
  template <class M>
  void nullable(std::string_view key, M& member) {
    static_assert(kIsOptional<std::remove_const_t<M>>, "nullable fields are std::optional");
    self().template visit<WriteRule::NullWhenUnset>(key, member, Presence::Optional, ValueCodec{});
  }
  /// A field read by `read(const Node&)` (returning Result<M or the type inside
  /// an optional M, ReadError>) and written by `write(value)` returning a Node;
  /// required, or optional for a std::optional member.
  template <class M, class R, class W>
  void custom(std::string_view key, M& member, const R& read, const W& write) {
    self().template visit<WriteRule::Always>(key, member, presence_of_field<std::remove_const_t<M>>(),
                                             CallableCodec<R, W>{read, write});
  }
  /// A defaulted field read and written with callables.
  template <class M, class R, class W>
  void custom_defaulted(std::string_view key, M& member, const R& read, const W& write) {
    self().template visit<WriteRule::Always>(key, member, Presence::Defaulted,
                                             CallableCodec<R, W>{read, write});
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// Reads one object member into the field declared under its key, if any.
class MemberReader : public FieldForms<MemberReader> {
 public:
  MemberReader(const Node& record, const Member& member, FieldSet& seen, const ReadScope& scope)
      : record_(record), member_(member), seen_(seen), scope_(scope) {}

  template <WriteRule Rule, class M, class C>
  void visit(std::string_view key, M& member, Presence, const C& codec) {
    const std::size_t index = index_++;
    if (matched_ || key != member_.key) return;
    matched_ = true;
    if (seen_.test(index)) {
      result_ = unexpected(duplicate_field(record_, member_, scope_));
      return;
    }
    seen_.set(index);
    result_ = codec.read(member, member_.value, scope_);
  }
  template <class M, class D>
  void visit_default(std::string_view key, M& member, const D&) {
    this->template visit<WriteRule::SkipEmpty>(key, member, Presence::Defaulted, ValueCodec{});
  }

  Result<void, ReadError>& result() { return result_; }

 private:
  const Node& record_;
  const Member& member_;
  FieldSet& seen_;
  const ReadScope& scope_;
  std::size_t index_ = 0;
  bool matched_ = false;
  Result<void, ReadError> result_;
};

// After the walk: clears optional fields not seen and reports the first
// required one.
class MissingFields : public FieldForms<MissingFields> {
 public:
  MissingFields(const Node& record, const FieldSet& seen, const ReadScope& scope)
      : record_(record), seen_(seen), scope_(scope) {}

  template <WriteRule Rule, class M, class C>
  void visit(std::string_view key, M& member, Presence presence, const C&) {
    const std::size_t index = index_++;
    if (seen_.test(index)) return;
    if (presence == Presence::Optional) {
      if constexpr (kIsOptional<M>) member.reset();
    } else if (presence == Presence::Required && result_) {
      result_ = unexpected(missing_field(record_, key, scope_));
    }
  }
  template <class M, class D>
  void visit_default(std::string_view, M&, const D&) {
    ++index_;
  }

  Result<void, ReadError>& result() { return result_; }

 private:
  const Node& record_;
  const FieldSet& seen_;
  const ReadScope& scope_;
  std::size_t index_ = 0;
  Result<void, ReadError> result_;
};

// Reads a record given as an array of its fields in declaration order.
class ElementReader : public FieldForms<ElementReader> {
 public:
  ElementReader(const Node& array, const ReadScope& scope) : array_(array), scope_(scope) {}

  template <WriteRule Rule, class M, class C>
  void visit(std::string_view, M& member, Presence presence, const C& codec) {
    const std::size_t index = count_++;
    if (failed_) return;
    const auto& items = array_.items();
    if (index < items.size()) {
      auto result = codec.read(member, items[index], scope_);
      if (!result) {
        place_child_error(result.error(), array_, index, scope_);
        error_ = std::move(result.error());
        failed_ = true;
      }
    } else if (presence != Presence::Defaulted) {
      short_at_ = index;
      failed_ = true;
    }
  }
  template <class M, class D>
  void visit_default(std::string_view key, M& member, const D&) {
    this->template visit<WriteRule::SkipEmpty>(key, member, Presence::Defaulted, ValueCodec{});
  }

  std::size_t count() const { return count_; }
  bool failed() const { return failed_; }
  std::optional<std::size_t> short_at() const { return short_at_; }
  ReadError& error() { return error_; }

 private:
  const Node& array_;
  const ReadScope& scope_;
  std::size_t count_ = 0;
  bool failed_ = false;
  std::optional<std::size_t> short_at_;
  ReadError error_;
};

template <class M>
bool is_empty_value(const M& value) {
  if constexpr (kIsOptional<M>) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return value == M{};
  }
}

// Appends the fields of a record to an object node in declaration order.
class FieldWriter : public FieldForms<FieldWriter> {
 public:
  explicit FieldWriter(Node& object) : object_(object) {}

  template <WriteRule Rule, class M, class C>
  void visit(std::string_view key, const M& member, Presence, const C& codec) {
    if constexpr (Rule == WriteRule::SkipEmpty) {
      if (is_empty_value(member)) return;
    }
    std::optional<Node> node = codec.write(member);
    if (!node) {
      if (Rule != WriteRule::NullWhenUnset) return;
      node.emplace();
    }
    object_.push_member(std::string(key), std::move(*node));
  }
  template <class M, class D>
  void visit_default(std::string_view key, const M& member, const D& default_value) {
    if (member == default_value) return;
    this->template visit<WriteRule::Always>(key, member, Presence::Defaulted, ValueCodec{});
  }

 private:
  Node& object_;
};

// Reads the fields of a record from an object (skipping `skip_key`, the tag of
// a union) or from an array.
template <Record T>
Result<void, ReadError> read_fields(T& out, const Node& node, const ReadScope& scope,
                                    std::string_view skip_key = {}) {
  if (node.is_object() || reads_as_empty(node, scope)) {
    FieldSet seen;
    const auto& members = node.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& member = members[i];
      if (!skip_key.empty() && member.key == skip_key) continue;
      MemberReader reader(node, member, seen, scope);
      T::fields(reader, out);
      if (!reader.result()) {
        place_child_error(reader.result().error(), node, i, scope);
        return std::move(reader.result());
      }
    }
    MissingFields missing(node, seen, scope);
    T::fields(missing, out);
    return std::move(missing.result());
  }
  if (node.is_array()) {
    ElementReader reader(node, scope);
    T::fields(reader, out);
    if (reader.short_at()) {
      return unexpected(too_few_elements(node, *reader.short_at(), T::record_name, reader.count(), scope));
    }
    if (reader.failed()) return unexpected(std::move(reader.error()));
    if (node.size() > reader.count()) return unexpected(too_many_elements(node, reader.count(), scope));
    return {};
  }
  return unexpected(not_a_record(node, T::record_name, scope));
}

template <class V>
constexpr TaggedUnion union_info() {
  if constexpr (requires { tagged_union(std::type_identity<V>{}); }) {
    return tagged_union(std::type_identity<V>{});
  } else {
    return TaggedUnion{};
  }
}

// Where a tagged union's tag was found.
struct UnionTag {
  std::size_t index = 0;
  // The array form: the elements after the tag.
  std::optional<Node> rest;
};

Result<UnionTag, ReadError> find_union_tag(const Node& node, const TaggedUnion& info,
                                           std::span<const std::string_view> tags, const ReadScope& scope);

template <class... A>
Result<void, ReadError> read_union(std::variant<A...>& out, const Node& node, const ReadScope& scope) {
  static_assert((Record<A> && ...), "tagged union alternatives are records");
  constexpr TaggedUnion info = union_info<std::variant<A...>>();
  static constexpr std::array<std::string_view, sizeof...(A)> tags{A::tag...};
  auto tag = find_union_tag(node, info, tags, scope);
  if (!tag) return unexpected(std::move(tag.error()));
  const ReadScope inner{.buffered = true};
  const Node& payload = tag->rest ? *tag->rest : node;
  Result<void, ReadError> result;
  auto read_alternative = [&]<std::size_t I>() {
    if (tag->index != I) return;
    std::variant_alternative_t<I, std::variant<A...>> value{};
    result = read_fields(value, payload, inner, tag->rest ? std::string_view{} : info.key);
    if (result) out.template emplace<I>(std::move(value));
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_alternative.template operator()<I>(), ...);
  }
  (std::index_sequence_for<A...>{});
  return result;
}

template <class... A>
Node write_union(const std::variant<A...>& value) {
  constexpr TaggedUnion info = union_info<std::variant<A...>>();
  Node object = Node::object();
  std::visit(
      [&](const auto& alternative) {
        using Alt = std::remove_cvref_t<decltype(alternative)>;
        object.push_member(std::string(info.key), Node::string(std::string(Alt::tag)));
        FieldWriter writer(object);
        Alt::fields(writer, alternative);
      },
      value);
  return object;
}

template <NamedEnum E>
Result<void, ReadError> read_enum(E& out, const Node& node, const ReadScope& scope) {
  auto text = read_variant_name(node, scope);
  if (!text) return unexpected(std::move(text.error()));
  const auto& names = enum_names(E{});
  for (const auto& [value, name] : names) {
    if (name == *text) {
      out = value;
      return {};
    }
  }
  std::vector<std::string_view> list;
  for (const auto& [value, name] : names) list.push_back(name);
  return unexpected(unknown_variant(node, *text, list, scope));
}

template <class T>
Result<void, ReadError> read_into(T& out, const Node& node, const ReadScope& scope) {
  auto assign = [&out](auto&& result) -> Result<void, ReadError> {
    if (!result) return unexpected(std::move(result.error()));
    out = static_cast<T>(*result);
    return {};
  };
  if constexpr (HasRecordValue<T>) {
    auto result = RecordValue<T>::read(node);
    if (!result) return unexpected(std::move(result.error()));
    out = std::move(*result);
    return {};
  } else if constexpr (HasReadValue<T>) {
    auto result = read_value(node, std::type_identity<T>{});
    if (!result) return unexpected(std::move(result.error()));
    out = std::move(*result);
    return {};
  } else if constexpr (std::same_as<T, Node>) {
    out = node;
    return {};
  } else if constexpr (std::same_as<T, bool>) {
    return assign(read_bool(node, scope));
  } else if constexpr (std::integral<T>) {
    if constexpr (std::is_signed_v<T>) {
      return assign(read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                integer_name<T>(), scope));
    } else {
      return assign(read_unsigned(node, std::numeric_limits<T>::max(), integer_name<T>(), scope));
    }
  } else if constexpr (std::floating_point<T>) {
    return assign(read_float(node, sizeof(T) == 4 ? "f32" : "f64", scope));
  } else if constexpr (std::same_as<T, std::string>) {
    auto text = read_string(node, "a string", scope);
    if (!text) return unexpected(std::move(text.error()));
    out.assign(text->data(), text->size());
    return {};
  } else if constexpr (NamedEnum<T>) {
    return read_enum(out, node, scope);
  } else if constexpr (kIsOptional<T>) {
    if (node.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type value{};
    auto result = read_into(value, node, scope);
    if (!result) return result;
    out = std::move(value);
    return {};
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    if (reads_as_empty(node, scope)) return {};
    if (!node.is_array()) return unexpected(invalid_type(node, "a sequence", scope));
    const auto& items = node.items();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      typename T::value_type value{};
      auto result = read_into(value, items[i], scope);
      if (!result) {
        place_child_error(result.error(), node, i, scope);
        return result;
      }
      out.push_back(std::move(value));
    }
    return {};
  } else if constexpr (StringMap<T>) {
    out.clear();
    if (reads_as_empty(node, scope)) return {};
    if (!node.is_object()) return unexpected(invalid_type(node, "a map", scope));
    const auto& members = node.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      typename T::mapped_type value{};
      if (out.contains(members[i].key)) return unexpected(duplicate_entry(node, members[i], scope));
      auto result = read_into(value, members[i].value, scope);
      if (!result) {
        place_child_error(result.error(), node, i, scope);
        return result;
      }
      out.emplace(members[i].key, std::move(value));
    }
    return {};
  } else if constexpr (GenericJson<T>) {
    return read_generic(node, out, scope);
  } else if constexpr (IsVariant<T>::value) {
    return read_union(out, node, scope);
  } else if constexpr (Record<T>) {
    return read_fields(out, node, scope);
  } else {
    static_assert(kAlwaysFalse<T>, "no reader for this type");
  }
}

template <class T>
Node write_node(const T& value) {
  if constexpr (HasRecordValue<T>) {
    return RecordValue<T>::write(value);
  } else if constexpr (HasWriteValue<T>) {
    return write_value(value);
  } else if constexpr (std::same_as<T, Node>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    return Node::boolean(value);
  } else if constexpr (std::integral<T>) {
    if constexpr (std::is_signed_v<T>) {
      return Node::integer(value);
    } else {
      return Node::unsigned_integer(value);
    }
  } else if constexpr (std::floating_point<T>) {
    return Node::number(static_cast<double>(value));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return Node::string(std::string(std::string_view(value)));
  } else if constexpr (NamedEnum<T>) {
    for (const auto& [item, name] : enum_names(T{})) {
      if (item == value) return Node::string(std::string(name));
    }
    return Node::integer(static_cast<std::int64_t>(value));
  } else if constexpr (kIsOptional<T>) {
    return value ? write_node(*value) : Node();
  } else if constexpr (IsVector<T>::value) {
    Node array = Node::array();
    array.items().reserve(value.size());
    for (const auto& item : value)
      array.push_item(write_node(static_cast<const typename T::value_type&>(item)));
    return array;
  } else if constexpr (StringMap<T>) {
    Node object = Node::object();
    object.members().reserve(value.size());
    if constexpr (requires { value.key_comp(); }) {
      for (const auto& [key, item] : value) object.push_member(key, write_node(item));
    } else {
      // Unordered maps are written in key order, so the text is stable.
      std::vector<const typename T::value_type*> entries;
      entries.reserve(value.size());
      for (const auto& entry : value) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (const auto* entry : entries) object.push_member(entry->first, write_node(entry->second));
    }
    return object;
  } else if constexpr (GenericJson<T>) {
    return write_generic(value);
  } else if constexpr (IsVariant<T>::value) {
    return write_union(value);
  } else if constexpr (Record<T>) {
    Node object = Node::object();
    FieldWriter writer(object);
    T::fields(writer, value);
    return object;
  } else {
    static_assert(kAlwaysFalse<T>, "no writer for this type");
  }
}

}  // namespace detail

/// Reads a value of type T from a parsed document.
template <class T>
Result<T, ReadError> read_node(const Node& node) {
  T value{};
  auto result = detail::read_into(value, node, ReadScope{});
  if (!result) return unexpected(std::move(result.error()));
  return value;
}

/// Parses JSON text and reads a T from it.
template <class T>
Result<T, ReadError> read_json(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return unexpected(std::move(node.error()));
  return read_node<T>(*node);
}

/// Parses a YAML document and reads a T from it.
template <class T>
Result<T, ReadError> read_yaml(std::string_view text) {
  auto node = parse_yaml(text);
  if (!node) return unexpected(std::move(node.error()));
  return read_node<T>(*node);
}

/// Parses a TOML document and reads a T from it.
template <class T>
Result<T, ReadError> read_toml(std::string_view text) {
  auto node = parse_toml(text);
  if (!node) return unexpected(std::move(node.error()));
  return read_node<T>(*node);
}

/// Reads a T from a JSON value held in memory (errors carry no position).
template <class T>
Result<T, ReadError> read_json_value(const nlohmann::json& value) {
  return read_node<T>(node_from_json(value));
}

/// The document tree of a value: records as objects in declared field order,
/// unset optionals left out unless the field is nullable.
template <class T>
Node to_node(const T& value) {
  return detail::write_node(value);
}

/// Compact JSON text of a value.
template <class T>
std::string write_json(const T& value) {
  return write_json_text(to_node(value), false);
}

/// JSON text of a value with a two-space indent.
template <class T>
std::string write_json_pretty(const T& value) {
  return write_json_text(to_node(value), true);
}

/// YAML text of a value; reads back to the same value.
template <class T>
std::string write_yaml(const T& value) {
  return write_yaml_text(to_node(value));
}

/// A value as an nlohmann value that keeps the declared field order.
template <class T, class J = nlohmann::ordered_json>
J to_ordered_json(const T& value) {
  return node_to_ordered_json(to_node(value));
}

/// UUIDs are written as lowercase hyphenated text and read from any of the
/// accepted text forms ("UUID parsing failed: ..." otherwise).
Result<Uuid, ReadError> read_value(const Node& node, std::type_identity<Uuid>);
Node write_value(const Uuid& value);

/// Time stamps are written as RFC 3339 UTC text ending in "Z" with 0, 3, 6 or
/// 9 fraction digits, and read from RFC 3339 text with any offset.
template <>
struct RecordValue<SystemTime> {
  static Result<SystemTime, ReadError> read(const Node& node);
  static Node write(const SystemTime& value);
};

}  // namespace tavrin::core
