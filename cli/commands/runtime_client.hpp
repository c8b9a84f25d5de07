#pragma once

// Finding the engine of a data root and talking to it: the probe reads the
// runtime files the engine publishes (`mcp-port`, `mcp-auth`), proves that a
// compatible engine answers on the published port, and the operator client
// then sends authenticated JSON requests whose replies never show the
// credential.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/commands/cancel_token.hpp"
#include "cli/commands/http_client.hpp"
#include "cli/commands/runtime_error.hpp"
#include "core/result.hpp"
#include "core/storage_paths.hpp"

namespace tavrin::cli::commands {

/// The value of the marker header a compatible engine sends from `/health`.
inline constexpr std::string_view kEngineMarker = "tavrin-engine-mcp/1";
/// Limits of discovery: the health request and the connect of every request.
inline constexpr std::chrono::seconds kHealthTimeout{2};
inline constexpr std::chrono::milliseconds kPortCheckLimit{500};

/// What the probe found: where the engine listens and who it is.
struct RuntimeEndpoint {
  std::string base_url;  ///< "http://127.0.0.1:{port}", no trailing slash
  std::uint16_t port = 0;
  std::optional<std::string> host_id;  ///< the health reply's host id; none for null
  bool credential_file_present = false;
  std::shared_ptr<const HttpClient> http;
};

/// The connected operator client. Read-only once built; copies share the HTTP
/// client and the cancel token.
class RuntimeClient {
 public:
  RuntimeClient(std::string base_url, std::optional<std::string> host_id, std::string credential,
                std::shared_ptr<const HttpClient> http);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& host_id() const { return host_id_; }

  /// POSTs `body` to base URL + `path` with the operator credential and returns
  /// the whole reply, masked. Timeout, Transport, InvalidResponse (success
  /// body not JSON) or Http (status outside 2xx) on failure; never retried.
  Result<nlohmann::json, RuntimeError> post(std::chrono::nanoseconds timeout, std::string_view path,
                                            const nlohmann::json& body) const;

  /// Every occurrence of the credential replaced by "[REDACTED]".
  std::string redact_text(std::string_view text) const;
  /// `redact_text` applied to every string and object key of the value.
  nlohmann::json redact_value(const nlohmann::json& value) const;
  /// `redact_value` on the value itself, copying nothing that needs no mask.
  void redact_in_place(nlohmann::json& value) const;

  /// Cancelling this token ends the client's requests at once (they fail with
  /// Transport) and wakes the sleeps of a waiting command.
  CancelToken& cancel_token() const { return *cancel_; }

 private:
  std::string base_url_;
  std::optional<std::string> host_id_;
  std::string credential_;
  // The "Bearer ..." header value: sensitive, so it has no accessor.
  std::string authorization_;
  std::shared_ptr<const HttpClient> http_;
  std::shared_ptr<CancelToken> cancel_;
};

/// The data root's path record.
core::StoragePaths storage_paths_for_root(std::string_view root);

/// How a runtime file is present.
enum class RuntimeFile { Absent, Present };

/// Looks at the path itself (a symbolic link is not followed): Absent when it
/// does not exist, Present for a regular file, else the error text
/// ("{} is not a regular file", "cannot inspect {}: {}").
Result<RuntimeFile, std::string> inspect_runtime_file(const std::filesystem::path& path);

/// Reads the port from the trimmed text of `mcp-port`: Discovery
/// "{} does not contain a valid loopback port: {}" or "{} contains port zero".
Result<std::uint16_t, RuntimeError> parse_runtime_port(const std::filesystem::path& path,
                                                       std::string_view text);

/// Finds the engine of the data root and proves it is a compatible engine
/// (status 200 from `/health`, the marker header, a readable health body).
Result<RuntimeEndpoint, RuntimeError> probe_engine_runtime(const core::StoragePaths& paths);
/// As above with a shorter limit for the health request (a command deadline).
Result<RuntimeEndpoint, RuntimeError> probe_engine_runtime(const core::StoragePaths& paths,
                                                           std::chrono::nanoseconds health_timeout);

/// The port of `mcp-port` when something accepts connections on it within
/// 500 ms; sends no request, so it proves nothing about who listens.
std::optional<std::uint16_t> loopback_port_listening(const std::filesystem::path& port_file);

}  // namespace tavrin::cli::commands
