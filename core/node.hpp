#pragma once

// The document tree every record reader works on: a parsed JSON, YAML or TOML
// value together with the source positions that error texts need.
//
// Objects keep their members in document order and keep repeated keys, so the
// readers can report a key given twice instead of silently keeping one.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::core {

/// A 1-based source position. Line 0 means unknown: values built in memory or
/// converted from nlohmann values carry no positions.
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  /// True when the position refers to a place in a source text.
  bool known() const { return line != 0; }
  friend bool operator==(const Mark&, const Mark&) = default;
};

enum class NodeKind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object, Datetime };

/// The text format a node was read from. Readers use it to place errors and to
/// describe values the way that format's reader always has.
enum class Origin : std::uint8_t { Memory, Json, Yaml, Toml };

struct Member;

/// One value of a document. Cheap to move; copies are deep.
class Node {
 public:
  /// A null value.
  Node() = default;

  static Node null() { return Node(); }
  static Node boolean(bool value);
  static Node integer(std::int64_t value);
  static Node unsigned_integer(std::uint64_t value);
  static Node number(double value);
  static Node string(std::string value);
  /// A TOML date-time literal, kept as its text.
  static Node datetime(std::string text);
  static Node array();
  static Node object();

  NodeKind kind() const { return kind_; }
  bool is_null() const { return kind_ == NodeKind::Null; }
  bool is_array() const { return kind_ == NodeKind::Array; }
  bool is_object() const { return kind_ == NodeKind::Object; }
  /// True for Int, UInt and Float.
  bool is_number() const;

  /// The value of a Bool node; false for other kinds.
  bool as_bool() const { return kind_ == NodeKind::Bool && scalar_.b; }
  /// The value of an Int node (UInt values are converted with wrap-around).
  std::int64_t as_int() const { return scalar_.i; }
  /// The value of a UInt node (Int values are converted with wrap-around).
  std::uint64_t as_uint() const { return scalar_.u; }
  /// The value of a Float node, or an Int/UInt node converted to double.
  double as_float() const;
  /// The text of a String or Datetime node; empty for other kinds.
  const std::string& as_string() const;

  /// The elements of an Array node; empty for other kinds.
  const std::vector<Node>& items() const;
  std::vector<Node>& items();
  /// The members of an Object node in document order, repeated keys included.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  /// Number of elements or members; 0 for scalars.
  std::size_t size() const;
  /// The first member with this key, or null when absent or not an object.
  const Node* find(std::string_view key) const;

  /// Appends an element; the node must be an Array.
  Node& push_item(Node value);
  /// Appends a member; the node must be an Object.
  Node& push_member(std::string key, Node value);

  /// True for a YAML plain (unquoted) scalar, whatever type it resolved to.
  bool is_plain() const { return plain_; }
  /// The source text of a YAML plain scalar (so `123` can still be read as a
  /// string); empty for every other node.
  std::string_view plain_text() const;
  /// Marks this node as a YAML plain scalar with the given source text.
  void set_plain_text(std::string text);

  /// Where the value starts.
  Mark mark() const { return mark_; }
  /// Where the value ends: in JSON the column of its last character (the
  /// closing bracket for containers); elsewhere the same as `mark()`.
  Mark end_mark() const { return end_; }
  Origin origin() const { return origin_; }
  void set_marks(Mark begin, Mark end) {
    mark_ = begin;
    end_ = end;
  }
  void set_origin(Origin origin) { origin_ = origin; }

  /// Same kind and value, positions aside; integers compare by value whether
  /// Int or UInt.
  friend bool operator==(const Node& a, const Node& b);

 private:
  union Scalar {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
  };
  // Text of strings, date-times and plain scalars; or the children.
  using Data = std::variant<std::monostate, std::string, std::vector<Node>, std::vector<Member>>;

  Data data_;
  Scalar scalar_{.u = 0};
  Mark mark_;
  Mark end_;
  NodeKind kind_ = NodeKind::Null;
  Origin origin_ = Origin::Memory;
  bool plain_ = false;
};

/// One member of an Object node.
struct Member {
  std::string key;
  Node value;
  /// Where the key starts.
  Mark key_mark;
  /// JSON only: the position just past the key and the blanks after it, where
  /// a repeated key is reported. Unknown elsewhere.
  Mark after_key;

  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

/// The one error every reader of documents and records returns.
struct ReadError {
  /// The reason, e.g. "missing field `name`".
  std::string message;
  /// Where it happened; unknown when the source had no positions.
  Mark mark;

  /// The reason followed by " at line L column C" when the position is known.
  std::string display() const;
  std::string_view code() const { return "parse_error"; }

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace tavrin::core
