#include "cli/commands/cli_error.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tavrin::cli::commands {

CliError CliError::usage(std::string message) {
  return CliError{"usage", std::move(message), std::nullopt, exit_class::kUsage};
}

CliError CliError::failure(std::string code, std::string message) {
  return CliError{std::move(code), std::move(message), std::nullopt, exit_class::kFailure};
}

CliError invalid_response_error(std::string message) {
  return CliError::failure("invalid_response", std::move(message));
}

CliError CliError::from_runtime_error(const RuntimeError& error) {
  using Kind = RuntimeError::Kind;
  switch (error.kind) {
    case Kind::NotRunning:
      return {"runtime_not_running", error.display(), std::nullopt, exit_class::kNotRunning};
    case Kind::Discovery:
      return {"runtime_discovery", error.text, std::nullopt, exit_class::kFailure};
    case Kind::UnverifiedPeer:
      return {"unverified_peer", error.display(), std::nullopt, exit_class::kRefused};
    case Kind::Auth:
      return {"runtime_auth", error.display(), std::nullopt, exit_class::kRefused};
    case Kind::Http: {
      std::uint8_t exit = exit_class::kFailure;
      // The remote flag wins over the status: a remote 404 is a remote failure.
      if (error.remote) {
        exit = exit_class::kRemote;
      } else if (error.status == 401 || error.status == 403) {
        exit = exit_class::kRefused;
      } else if (error.status == 404) {
        exit = exit_class::kNotFound;
      }
      return {error.code, fmt::format("HTTP {}: {}", error.status, error.text), error.details, exit};
    }
    case Kind::Timeout:
      return {"timeout", error.display(), std::nullopt, exit_class::kTimeout};
    case Kind::Transport:
      return {"runtime_transport", error.text, std::nullopt, exit_class::kFailure};
    case Kind::InvalidResponse:
      return {"invalid_response", error.text, std::nullopt, exit_class::kFailure};
    case Kind::StopUnverified: {
      if (!error.inner) return {"stop_unverified", error.display(), std::nullopt, exit_class::kFailure};
      auto inner = from_runtime_error(*error.inner);
      inner.message = fmt::format("stop outcome could not be verified: {}: {}", error.text, inner.message);
      return inner;
    }
  }
  return failure("internal", error.display());
}

std::string CliError::display() const {
  return fmt::format("{}: {}", code, message);
}

Result<std::string, CliError> require_non_blank(std::string_view label, std::string_view value) {
  if (core::trim(value).empty())
    return unexpected(CliError::usage(fmt::format("{} must not be empty", label)));
  return std::string(value);
}

Result<core::Uuid, CliError> parse_uuid_arg(std::string_view label, std::string_view text) {
  auto id = core::Uuid::parse(text);
  if (!id) return unexpected(CliError::usage(fmt::format("invalid {}: {}", label, id.error().message)));
  if (id->is_nil()) return unexpected(CliError::usage(fmt::format("{} must not be nil", label)));
  return *id;
}

Result<nlohmann::json, CliError> take_reply_data(const nlohmann::json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("data");
    if (it != reply.end()) return *it;
  }
  return unexpected(invalid_response_error("runtime success response does not contain data"));
}

Result<std::string, CliError> status_of_reply(const nlohmann::json& data) {
  if (data.is_object()) {
    auto it = data.find("status");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return unexpected(invalid_response_error("session status lacks lifecycle status"));
}

}  // namespace tavrin::cli::commands
