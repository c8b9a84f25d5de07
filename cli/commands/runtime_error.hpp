#pragma once

// The one failure type of runtime discovery and of every request the command
// line sends to the engine's loopback server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json_value.hpp"

namespace tavrin::cli::commands {

struct RuntimeError {
  /// The variants, in this order.
  enum class Kind {
    NotRunning,
    Discovery,
    UnverifiedPeer,
    Auth,
    Http,
    Timeout,
    Transport,
    InvalidResponse,
    StopUnverified
  };

  Kind kind = Kind::NotRunning;
  /// The payload text of Discovery, Auth, Transport, InvalidResponse and
  /// StopUnverified; the reply's message for Http.
  std::string text;
  /// Http only: the reply's code, status, details and remote flag.
  std::string code;
  std::uint16_t status = 0;
  std::optional<core::JsonValue> details;
  bool remote = false;
  /// StopUnverified only: the request failure behind it, if any.
  std::shared_ptr<const RuntimeError> inner;

  static RuntimeError not_running() { return {Kind::NotRunning}; }
  static RuntimeError discovery(std::string text) { return {Kind::Discovery, std::move(text)}; }
  static RuntimeError unverified_peer() { return {Kind::UnverifiedPeer}; }
  static RuntimeError auth(std::string text) { return {Kind::Auth, std::move(text)}; }
  static RuntimeError http(std::string code, std::string message, std::uint16_t status,
                           std::optional<core::JsonValue> details, bool remote);
  static RuntimeError timeout() { return {Kind::Timeout}; }
  static RuntimeError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  static RuntimeError invalid_response(std::string text) { return {Kind::InvalidResponse, std::move(text)}; }
  /// An unverified stop, optionally caused by a failed request.
  static RuntimeError stop_unverified(std::string text, std::optional<RuntimeError> inner = std::nullopt);

  /// "local Tavrin runtime is not running", "runtime discovery error: {}", ...
  std::string display() const;
};

}  // namespace tavrin::cli::commands
