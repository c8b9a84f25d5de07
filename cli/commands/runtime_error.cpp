#include "cli/commands/runtime_error.hpp"

#include <fmt/core.h>

namespace tavrin::cli::commands {

RuntimeError RuntimeError::http(std::string code, std::string message, std::uint16_t status,
                                std::optional<core::JsonValue> details, bool remote) {
  RuntimeError error{Kind::Http, std::move(message)};
  error.code = std::move(code);
  error.status = status;
  error.details = std::move(details);
  error.remote = remote;
  return error;
}

RuntimeError RuntimeError::stop_unverified(std::string text, std::optional<RuntimeError> inner) {
  RuntimeError error{Kind::StopUnverified, std::move(text)};
  if (inner) error.inner = std::make_shared<const RuntimeError>(std::move(*inner));
  return error;
}

std::string RuntimeError::display() const {
  switch (kind) {
    case Kind::NotRunning:
      return "local Tavrin runtime is not running";
    case Kind::Discovery:
      return fmt::format("runtime discovery error: {}", text);
    case Kind::UnverifiedPeer:
      return "the loopback listener is not a compatible Tavrin engine";
    case Kind::Auth:
      return fmt::format("runtime authentication error: {}", text);
    case Kind::Http:
      return fmt::format("runtime HTTP error: status {}, code {}: {}", status, code, text);
    case Kind::Timeout:
      return "runtime request timed out";
    case Kind::Transport:
      return fmt::format("runtime transport error: {}", text);
    case Kind::InvalidResponse:
      return fmt::format("invalid runtime response: {}", text);
    case Kind::StopUnverified:
      return fmt::format("stop outcome could not be verified: {}", text);
  }
  return {};
}

}  // namespace tavrin::cli::commands
