#pragma once

// The error every agent adapter operation answers with, whichever harness
// the adapter drives.

#include <string>
#include <string_view>

namespace tavrin::core {
struct JsonRpcTransportError;
}

namespace tavrin::adapters {

struct AdapterError {
  enum class Kind {
    CliNotFound,
    DetectionFailed,
    VersionParse,
    Validation,
    SpawnFailed,
    ProcessIo,
    Json,
    Session,
    VersionTooOld,
    Unsupported,
    Protocol,
    ResumeFailed,
  };
  Kind kind;
  /// The carried text; for VersionTooOld the version found.
  std::string text;
  /// VersionTooOld only: the minimum version required.
  std::string minimum;

  static AdapterError cli_not_found(std::string text) { return {Kind::CliNotFound, std::move(text), {}}; }
  static AdapterError detection_failed(std::string text) {
    return {Kind::DetectionFailed, std::move(text), {}};
  }
  static AdapterError version_parse(std::string text) { return {Kind::VersionParse, std::move(text), {}}; }
  static AdapterError unsupported(std::string text) { return {Kind::Unsupported, std::move(text), {}}; }
  static AdapterError spawn_failed(std::string text) { return {Kind::SpawnFailed, std::move(text), {}}; }
  static AdapterError protocol(std::string text) { return {Kind::Protocol, std::move(text), {}}; }
  /// "Process I/O error: {}".
  static AdapterError process_io(std::string text) { return {Kind::ProcessIo, std::move(text), {}}; }
  /// "JSON parse error: {}".
  static AdapterError json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  /// A failed step of an agent's transport: ProcessIo for reading and
  /// writing (a time-out included), Json for a message that is not JSON-RPC,
  /// Protocol for broken framing.
  static AdapterError transport(const core::JsonRpcTransportError& error);

  /// "Agent CLI not found: {}", "Failed to detect agent: {}", ...,
  /// "Unsupported agent version: {}, minimum required: {}", "Unsupported operation: {}".
  std::string display() const;
  /// snake_case name of the kind: "cli_not_found", "unsupported", ...
  std::string_view code() const;

  friend bool operator==(const AdapterError&, const AdapterError&) = default;
};

}  // namespace tavrin::adapters
