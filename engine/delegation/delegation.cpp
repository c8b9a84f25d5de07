#include "engine/delegation/delegation.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavrin::engine::delegation {

DelegationError DelegationError::wrapped(DelegationError inner, core::Uuid client_operation_id,
                                         std::string attempt_id) {
  // A wrapped error never wraps another one.
  if (inner.kind == Kind::Wrapped && inner.inner) inner = *inner.inner;
  DelegationError error{Kind::Wrapped};
  error.inner = std::make_shared<const DelegationError>(std::move(inner));
  error.client_operation_id = client_operation_id;
  error.attempt_id = std::move(attempt_id);
  return error;
}

std::string DelegationError::display() const {
  switch (kind) {
    case Kind::NotConnected:
      return "the agent relay connection is not ready";
    case Kind::DekNotReady:
      return "the delegation encryption key is not ready";
    case Kind::SelfHost:
      return "the selected host is this host";
    case Kind::HostNotFound:
      return "the selected host was not found";
    case Kind::AgentOffline:
      return "the selected host is offline";
    case Kind::TargetHostUnsupported:
      return "the selected host does not support delegation";
    case Kind::Forbidden:
      return "the caller is not authorized for this delegation";
    case Kind::RemoteRefused:
      return fmt::format("target refused the delegation: {}: {}", code, message);
    case Kind::TargetTimeout:
      return "the delegation request timed out";
    case Kind::Transport:
      return fmt::format("delegation transport failed: {}", message);
    case Kind::Coded:
      return message;
    case Kind::Wrapped:
      return fmt::format("{} (client_operation_id={}, attempt_id={})",
                         inner ? inner->display() : std::string(), client_operation_id.to_string(),
                         attempt_id);
  }
  return message;
}

bool is_valid_wire_id(std::string_view text) {
  if (text.empty()) return false;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return false;
    char32_t cp = length == 1   ? byte
                  : length == 2 ? (byte & 0x1F)
                  : length == 3 ? (byte & 0x0F)
                                : (byte & 0x07);
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (cp < 0x20 || cp == 0x7F || core::is_unicode_white_space(cp)) return false;
    units += cp >= 0x10000 ? 2 : 1;
    if (units > 128) return false;
  }
  return true;
}

Result<TargetHost, DelegationError> validate_target_host_id(const std::optional<std::string>& host_id,
                                                            std::string_view own_host_id) {
  if (!host_id) return TargetHost::This;
  if (!is_valid_wire_id(*host_id))
    return unexpected(DelegationError::coded("invalid_request", "host_id is invalid"));
  return *host_id == own_host_id ? TargetHost::This : TargetHost::Other;
}

}  // namespace tavrin::engine::delegation
