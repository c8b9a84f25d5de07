#include "core/node.hpp"

#include <string>

namespace tavrin::core {

namespace {

const std::string kEmptyText;
const std::vector<Node> kNoItems;
const std::vector<Member> kNoMembers;

}  // namespace

Node Node::boolean(bool value) {
  Node n;
  n.kind_ = NodeKind::Bool;
  n.scalar_.b = value;
  return n;
}

Node Node::integer(std::int64_t value) {
  Node n;
  n.kind_ = NodeKind::Int;
  n.scalar_.i = value;
  return n;
}

Node Node::unsigned_integer(std::uint64_t value) {
  Node n;
  n.kind_ = NodeKind::UInt;
  n.scalar_.u = value;
  return n;
}

Node Node::number(double value) {
  Node n;
  n.kind_ = NodeKind::Float;
  n.scalar_.f = value;
  return n;
}

Node Node::string(std::string value) {
  Node n;
  n.kind_ = NodeKind::String;
  n.data_ = std::move(value);
  return n;
}

Node Node::datetime(std::string text) {
  Node n;
  n.kind_ = NodeKind::Datetime;
  n.data_ = std::move(text);
  return n;
}

Node Node::array() {
  Node n;
  n.kind_ = NodeKind::Array;
  n.data_ = std::vector<Node>();
  return n;
}

Node Node::object() {
  Node n;
  n.kind_ = NodeKind::Object;
  n.data_ = std::vector<Member>();
  return n;
}

bool Node::is_number() const {
  return kind_ == NodeKind::Int || kind_ == NodeKind::UInt || kind_ == NodeKind::Float;
}

double Node::as_float() const {
  switch (kind_) {
    case NodeKind::Float:
      return scalar_.f;
    case NodeKind::Int:
      return static_cast<double>(scalar_.i);
    case NodeKind::UInt:
      return static_cast<double>(scalar_.u);
    default:
      return 0.0;
  }
}

const std::string& Node::as_string() const {
  if (kind_ != NodeKind::String && kind_ != NodeKind::Datetime) return kEmptyText;
  return std::get<std::string>(data_);
}

const std::vector<Node>& Node::items() const {
  if (auto* items = std::get_if<std::vector<Node>>(&data_)) return *items;
  return kNoItems;
}

std::vector<Node>& Node::items() {
  return std::get<std::vector<Node>>(data_);
}

const std::vector<Member>& Node::members() const {
  if (auto* members = std::get_if<std::vector<Member>>(&data_)) return *members;
  return kNoMembers;
}

std::vector<Member>& Node::members() {
  return std::get<std::vector<Member>>(data_);
}

std::size_t Node::size() const {
  if (kind_ == NodeKind::Array) return items().size();
  if (kind_ == NodeKind::Object) return members().size();
  return 0;
}

const Node* Node::find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Node& Node::push_item(Node value) {
  return items().emplace_back(std::move(value));
}

Node& Node::push_member(std::string key, Node value) {
  return members().emplace_back(Member{std::move(key), std::move(value), {}, {}}).value;
}

std::string_view Node::plain_text() const {
  if (!plain_) return {};
  if (auto* text = std::get_if<std::string>(&data_)) return *text;
  return {};
}

void Node::set_plain_text(std::string text) {
  plain_ = true;
  // Strings keep their value in the same slot, which is their source text too.
  if (kind_ == NodeKind::String || kind_ == NodeKind::Datetime) return;
  data_ = std::move(text);
}

bool operator==(const Node& a, const Node& b) {
  // Integers compare by value, whichever kind holds them.
  if (a.kind_ == NodeKind::Int && b.kind_ == NodeKind::UInt)
    return a.scalar_.i >= 0 && a.scalar_.u == b.scalar_.u;
  if (a.kind_ == NodeKind::UInt && b.kind_ == NodeKind::Int) return b == a;
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case NodeKind::Null:
      return true;
    case NodeKind::Bool:
      return a.scalar_.b == b.scalar_.b;
    case NodeKind::Int:
      return a.scalar_.i == b.scalar_.i;
    case NodeKind::UInt:
      return a.scalar_.u == b.scalar_.u;
    case NodeKind::Float:
      return a.scalar_.f == b.scalar_.f;
    case NodeKind::String:
    case NodeKind::Datetime:
      return a.as_string() == b.as_string();
    case NodeKind::Array:
      return a.items() == b.items();
    case NodeKind::Object:
      return a.members() == b.members();
  }
  return false;
}

std::string ReadError::display() const {
  if (!mark.known()) return message;
  return message + " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

}  // namespace tavrin::core
