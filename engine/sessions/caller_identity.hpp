#pragma once

// Who is calling the loopback server. A request's principal comes from its
// bearer token (a session's capability, or the operator token of `mcp-auth`);
// a body may also name its calling session in the member `caller`, which is
// believed only when it equals the capability of the bearer token (the
// server's caller checks).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions {

/// The calling session named by a body's `caller` member.
struct CallerIdentity {
  core::Uuid session_id;
  std::optional<std::string> assistant_id;

  static constexpr std::string_view record_name = "CallerIdentity";
  static void fields(auto& f, auto& self) {
    f.field("session_id", self.session_id);
    f.field("assistant_id", self.assistant_id);
  }
  friend bool operator==(const CallerIdentity&, const CallerIdentity&) = default;
};

/// The request's principal: a session's capability, or the operator.
struct CapabilityPrincipal {
  core::Uuid work_item_id;
  std::optional<std::string> assistant_id;
  friend bool operator==(const CapabilityPrincipal&, const CapabilityPrincipal&) = default;
};
struct OperatorPrincipal {
  friend bool operator==(const OperatorPrincipal&, const OperatorPrincipal&) = default;
};
using McpPrincipal = std::variant<CapabilityPrincipal, OperatorPrincipal>;

/// The operator acts (nullopt), or the checked caller.
using CheckedCaller = std::optional<CallerIdentity>;

}  // namespace tavrin::engine::sessions
