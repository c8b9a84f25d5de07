#include "adapters/adapter_error.hpp"

#include "core/jsonrpc_transport.hpp"

namespace tavrin::adapters {

AdapterError AdapterError::transport(const core::JsonRpcTransportError& error) {
  using Kind = core::JsonRpcTransportError::Kind;
  switch (error.kind) {
    case Kind::Io:
    case Kind::TimedOut:
      return process_io(error.message);
    case Kind::InvalidMessage:
      return json(error.message);
    case Kind::BadHeader:
    case Kind::Truncated:
      return protocol(error.message);
  }
  return process_io(error.message);
}

std::string AdapterError::display() const {
  switch (kind) {
    case Kind::CliNotFound:
      return "Agent CLI not found: " + text;
    case Kind::DetectionFailed:
      return "Failed to detect agent: " + text;
    case Kind::VersionParse:
      return "Failed to parse version: " + text;
    case Kind::Validation:
      return "Validation failed: " + text;
    case Kind::SpawnFailed:
      return "Failed to spawn process: " + text;
    case Kind::ProcessIo:
      return "Process I/O error: " + text;
    case Kind::Json:
      return "JSON parse error: " + text;
    case Kind::Session:
      return "Session error: " + text;
    case Kind::VersionTooOld:
      return "Unsupported agent version: " + text + ", minimum required: " + minimum;
    case Kind::Unsupported:
      return "Unsupported operation: " + text;
    case Kind::Protocol:
      return "Protocol error: " + text;
    case Kind::ResumeFailed:
      return "Conversation could not be resumed: " + text;
  }
  return text;
}

std::string_view AdapterError::code() const {
  switch (kind) {
    case Kind::CliNotFound:
      return "cli_not_found";
    case Kind::DetectionFailed:
      return "detection_failed";
    case Kind::VersionParse:
      return "version_parse";
    case Kind::Validation:
      return "validation";
    case Kind::SpawnFailed:
      return "spawn_failed";
    case Kind::ProcessIo:
      return "process_io";
    case Kind::Json:
      return "json";
    case Kind::Session:
      return "session";
    case Kind::VersionTooOld:
      return "version_too_old";
    case Kind::Unsupported:
      return "unsupported";
    case Kind::Protocol:
      return "protocol";
    case Kind::ResumeFailed:
      return "resume_failed";
  }
  return "adapter";
}

}  // namespace tavrin::adapters
