#include "cli/commands/runtime_client.hpp"

#include <fmt/core.h>
#include <fmt/std.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/json_text.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kNonJsonError = "runtime returned a non-JSON error response";

// A request failure as the probe reports it.
RuntimeError probe_failure(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::TimedOut:
      return RuntimeError::timeout();
    case HttpFailure::Kind::Refused:
      return RuntimeError::not_running();
    default:
      return RuntimeError::transport(failure.message);
  }
}

// A request failure as a request reports it: a refused connection is no
// longer proof that nothing runs, only a broken transport.
RuntimeError request_failure(const HttpFailure& failure) {
  if (failure.kind == HttpFailure::Kind::TimedOut) return RuntimeError::timeout();
  return RuntimeError::transport(failure.message);
}

// The member of an object node under `key`; error when it is given twice.
Result<const core::Node*, bool> unique_member(const core::Node& object, std::string_view key) {
  const core::Node* found = nullptr;
  for (const auto& member : object.members()) {
    if (member.key != key) continue;
    if (found != nullptr) return unexpected(true);
    found = &member.value;
  }
  return found;
}

// The health body: `{"data": {"host_id": string|null, ...}, ...}`.
Result<std::optional<std::string>, RuntimeError> read_probe_envelope(std::string_view body) {
  auto node = core::parse_json(body);
  if (!node || !node->is_object()) return unexpected(RuntimeError::unverified_peer());
  auto data = unique_member(*node, "data");
  if (!data || *data == nullptr || !(*data)->is_object()) return unexpected(RuntimeError::unverified_peer());
  auto host = unique_member(**data, "host_id");
  if (!host || *host == nullptr) return unexpected(RuntimeError::unverified_peer());
  if ((*host)->is_null()) return std::optional<std::string>();
  if ((*host)->kind() != core::NodeKind::String) return unexpected(RuntimeError::unverified_peer());
  return std::optional<std::string>((*host)->as_string());
}

// Visible ASCII or tab only, then the exact marker, byte for byte.
bool is_engine_marker(const std::string* value) {
  if (value == nullptr) return false;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return *value == kEngineMarker;
}

struct ErrorEnvelope {
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<std::string> code;
  std::optional<nlohmann::json> details;
};

// Reads an error body; nullopt when it is not a readable envelope (not a JSON
// object, a member given twice, a member of the wrong type).
std::optional<ErrorEnvelope> read_error_envelope(std::string_view body) {
  auto node = core::parse_json(body);
  if (!node || !node->is_object()) return std::nullopt;
  ErrorEnvelope envelope;
  auto text_member = [&](std::string_view key, std::optional<std::string>& out) {
    auto member = unique_member(*node, key);
    if (!member) return false;
    if (*member == nullptr || (*member)->is_null()) return true;
    if ((*member)->kind() != core::NodeKind::String) return false;
    out = (*member)->as_string();
    return true;
  };
  if (!text_member("error", envelope.error) || !text_member("message", envelope.message) ||
      !text_member("code", envelope.code)) {
    return std::nullopt;
  }
  auto details = unique_member(*node, "details");
  if (!details) return std::nullopt;
  if (*details != nullptr && !(*details)->is_null()) {
    auto value = core::try_node_to_json(**details);
    if (!value) return std::nullopt;
    envelope.details = std::move(*value);
  }
  return envelope;
}

// Rust-style texts of an unsigned 16-bit parse, '+' allowed.
Result<std::uint16_t, std::string> parse_u16(std::string_view text) {
  if (text.empty()) return unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return unexpected(std::string("invalid digit found in string"));
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint16_t>(value);
}

std::string read_error_text(const core::IoError& error) {
  return error.reason.empty() ? error.message : error.reason;
}

}  // namespace

RuntimeClient::RuntimeClient(std::string base_url, std::optional<std::string> host_id, std::string credential,
                             std::shared_ptr<const HttpClient> http)
    : base_url_(std::move(base_url)),
      host_id_(std::move(host_id)),
      credential_(std::move(credential)),
      authorization_("Bearer " + credential_),
      http_(std::move(http)),
      cancel_(std::make_shared<CancelToken>()) {}

Result<nlohmann::json, RuntimeError> RuntimeClient::post(std::chrono::nanoseconds timeout,
                                                         std::string_view path,
                                                         const nlohmann::json& body) const {
  std::vector<HttpHeader> headers{{"Authorization", authorization_}, {"Content-Type", "application/json"}};
  auto response = http_->send("POST", path, headers, core::dump_json(body), timeout, cancel_.get());
  if (!response) return unexpected(request_failure(response.error()));
  if (response->body_error) return unexpected(request_failure(*response->body_error));

  if (response->status >= 200 && response->status <= 299) {
    // The fast parser first; the strict one only to word a failure.
    auto value = nlohmann::json::parse(response->body, nullptr, false);
    if (value.is_discarded()) {
      auto node = core::parse_json(response->body);
      auto reason = node ? std::string("invalid text") : node.error().display();
      return unexpected(RuntimeError::invalid_response(
          redact_text(fmt::format("runtime returned malformed JSON: {}", reason))));
    }
    redact_in_place(value);
    return value;
  }

  auto envelope = read_error_envelope(response->body);
  std::string code = "invalid_error_response";
  std::string message(kNonJsonError);
  std::optional<nlohmann::json> details;
  if (envelope) {
    if (envelope->code) code = *envelope->code;
    if (envelope->error) {
      message = *envelope->error;
    } else if (envelope->message) {
      message = *envelope->message;
    }
    details = std::move(envelope->details);
  }
  bool remote = code == "operator_run_remote_unsupported";
  if (details && details->is_object()) {
    auto it = details->find("remote");
    if (it != details->end() && it->is_boolean() && it->get<bool>()) remote = true;
  }
  std::optional<core::JsonValue> masked_details;
  if (details) masked_details = core::JsonValue(redact_value(*details));
  return unexpected(RuntimeError::http(redact_text(code), redact_text(message),
                                       static_cast<std::uint16_t>(response->status),
                                       std::move(masked_details), remote));
}

std::string RuntimeClient::redact_text(std::string_view text) const {
  if (credential_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    auto at = text.find(credential_, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(kRedacted);
    from = at + credential_.size();
  }
  out.append(text.substr(from));
  return out;
}

void RuntimeClient::redact_in_place(nlohmann::json& value) const {
  if (credential_.empty()) return;
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      auto& text = value.get_ref<std::string&>();
      if (text.find(credential_) != std::string::npos) text = redact_text(text);
      return;
    }
    case nlohmann::json::value_t::array:
      for (auto& item : value) redact_in_place(item);
      return;
    case nlohmann::json::value_t::object: {
      bool keys_hold_it = false;
      for (auto& [key, item] : value.items()) {
        redact_in_place(item);
        keys_hold_it = keys_hold_it || key.find(credential_) != std::string::npos;
      }
      // Keys are rebuilt only when one of them holds the credential.
      if (keys_hold_it) {
        auto rebuilt = nlohmann::json::object();
        for (auto& [key, item] : value.items()) rebuilt[redact_text(key)] = std::move(item);
        value = std::move(rebuilt);
      }
      return;
    }
    default:
      return;
  }
}

nlohmann::json RuntimeClient::redact_value(const nlohmann::json& value) const {
  if (credential_.empty()) return value;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return redact_text(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(redact_value(item));
      return out;
    }
    case nlohmann::json::value_t::object: {
      auto out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[redact_text(key)] = redact_value(item);
      return out;
    }
    default:
      return value;
  }
}

core::StoragePaths storage_paths_for_root(std::string_view root) {
  return core::StoragePaths::create(std::filesystem::path(root));
}

Result<RuntimeFile, std::string> inspect_runtime_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) return RuntimeFile::Absent;
    return unexpected(fmt::format("cannot inspect {}: {}", path.string(), core::os_error_text(error)));
  }
  if (!S_ISREG(info.st_mode)) return unexpected(fmt::format("{} is not a regular file", path.string()));
  return RuntimeFile::Present;
}

Result<std::uint16_t, RuntimeError> parse_runtime_port(const std::filesystem::path& path,
                                                       std::string_view text) {
  auto port = parse_u16(core::trim(text));
  if (!port) {
    return unexpected(RuntimeError::discovery(
        fmt::format("{} does not contain a valid loopback port: {}", path.string(), port.error())));
  }
  if (*port == 0)
    return unexpected(RuntimeError::discovery(fmt::format("{} contains port zero", path.string())));
  return *port;
}

Result<RuntimeEndpoint, RuntimeError> probe_engine_runtime(const core::StoragePaths& paths) {
  return probe_engine_runtime(paths, kHealthTimeout);
}

Result<RuntimeEndpoint, RuntimeError> probe_engine_runtime(const core::StoragePaths& paths,
                                                           std::chrono::nanoseconds health_timeout) {
  const auto& port_path = paths.mcp_port_file;
  const auto& auth_path = paths.mcp_auth_file;
  auto port_file = inspect_runtime_file(port_path);
  if (!port_file) return unexpected(RuntimeError::discovery(port_file.error()));
  auto auth_file = inspect_runtime_file(auth_path);
  if (!auth_file) return unexpected(RuntimeError::discovery(auth_file.error()));
  bool auth_present = *auth_file == RuntimeFile::Present;

  if (*port_file == RuntimeFile::Absent) {
    if (auth_present) {
      return unexpected(RuntimeError::discovery(
          fmt::format("{} is missing while {} exists", port_path.string(), auth_path.string())));
    }
    return unexpected(RuntimeError::not_running());
  }

  auto text = core::read_file(port_path);
  if (text && !core::is_valid_utf8(*text)) {
    return unexpected(RuntimeError::discovery(
        fmt::format("cannot read {}: stream did not contain valid UTF-8", port_path.string())));
  }
  if (!text) {
    return unexpected(RuntimeError::discovery(
        fmt::format("cannot read {}: {}", port_path.string(), read_error_text(text.error()))));
  }
  auto port = TAVRIN_TRY_VALUE(parse_runtime_port(port_path, *text));

  auto http = std::make_shared<const HttpClient>(port);
  auto response = http->send("GET", "/health", {}, {}, health_timeout);
  if (!response) return unexpected(probe_failure(response.error()));
  if (response->status != 200) return unexpected(RuntimeError::unverified_peer());
  if (!is_engine_marker(response->header("x-tavrin-engine")))
    return unexpected(RuntimeError::unverified_peer());
  if (response->body_error) {
    if (response->body_error->kind == HttpFailure::Kind::TimedOut) return unexpected(RuntimeError::timeout());
    return unexpected(RuntimeError::transport(response->body_error->message));
  }
  auto host_id = TAVRIN_TRY_VALUE(read_probe_envelope(response->body));

  RuntimeEndpoint endpoint;
  endpoint.base_url = fmt::format("http://127.0.0.1:{}", port);
  endpoint.port = port;
  endpoint.host_id = std::move(host_id);
  endpoint.credential_file_present = auth_present;
  endpoint.http = std::move(http);
  return endpoint;
}

std::optional<std::uint16_t> loopback_port_listening(const std::filesystem::path& port_file) {
  auto text = core::read_file(port_file);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  auto port = parse_u16(core::trim(*text));
  if (!port || *port == 0) return std::nullopt;
  if (!loopback_accepts(*port, kPortCheckLimit)) return std::nullopt;
  return *port;
}

}  // namespace tavrin::cli::commands
