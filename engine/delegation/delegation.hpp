#pragma once

// What the loopback host and worktree routes need of cross-host delegation:
// the error of a request that goes to another host, the check of a target
// host id, and the relay queries themselves (the host inventory, another
// host's projects and worktrees), which the delegation service provides once
// the relay link is up. Without it every query fails as not connected.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/caller_identity.hpp"

namespace tavrin::engine::delegation {

/// Why a request to another host failed.
struct DelegationError {
  enum class Kind {
    NotConnected,
    DekNotReady,
    SelfHost,
    HostNotFound,
    AgentOffline,
    TargetHostUnsupported,
    Forbidden,
    /// The target refused with its own code and message.
    RemoteRefused,
    TargetTimeout,
    Transport,
    /// A failure named by a code of its own whose message is shown as it is.
    Coded,
    /// Another error with the client operation id and attempt id of the request.
    Wrapped,
  };
  Kind kind = Kind::NotConnected;
  /// RemoteRefused and Coded: the code; Transport: nothing.
  std::string code;
  /// RemoteRefused and Coded: the message; Transport: the failure text.
  std::string message;
  /// TargetHostUnsupported: the host version when known.
  std::optional<std::string> host_version;
  /// Wrapped only.
  std::shared_ptr<const DelegationError> inner;
  core::Uuid client_operation_id;
  std::string attempt_id;

  static DelegationError not_connected() { return DelegationError{Kind::NotConnected}; }
  static DelegationError coded(std::string code, std::string message) {
    DelegationError error{Kind::Coded};
    error.code = std::move(code);
    error.message = std::move(message);
    return error;
  }
  static DelegationError remote(std::string code, std::string message) {
    DelegationError error{Kind::RemoteRefused};
    error.code = std::move(code);
    error.message = std::move(message);
    return error;
  }
  static DelegationError wrapped(DelegationError inner, core::Uuid client_operation_id,
                                 std::string attempt_id);

  /// The human-readable text ("the agent relay connection is not ready", ...).
  std::string display() const;
};

/// True for a non-empty text of at most 128 UTF-16 code units without
/// Unicode white space and ASCII control characters.
bool is_valid_wire_id(std::string_view text);

/// Where a request goes: this host, or another.
enum class TargetHost { This, Other };

/// Absent: this host; not a wire id: the Coded error `invalid_request`
/// "host_id is invalid"; equal to `own_host_id`: this host; else another.
Result<TargetHost, DelegationError> validate_target_host_id(const std::optional<std::string>& host_id,
                                                            std::string_view own_host_id);

/// One host of the organisation.
struct HostInventoryEntry {
  std::string host_id;
  std::string label;
  std::optional<std::string> hostname;
  std::optional<std::string> platform;
  std::string status;
  bool is_self = false;
  std::optional<std::string> host_version;
  bool supports_composer_context = false;
  bool supports_task_providers = false;
  bool supports_github_hub = false;
  bool supports_debugger = false;
  bool supports_delegation_spawn = false;
  bool supports_review_notes = false;
  std::optional<std::string> avatar_color;
  std::optional<std::string> avatar_initials;
  std::optional<std::string> avatar_icon;
  std::optional<std::string> host_type;
  std::optional<std::string> kind;
};

/// One project of another host.
struct RemoteProject {
  std::string id;
  std::string name;
  std::string repo_path;
  std::optional<std::string> project_key;
  std::optional<std::string> display_name;
};

/// The relay queries of cross-host delegation.
class DelegationService {
 public:
  virtual ~DelegationService() = default;

  /// The organisation's hosts.
  virtual Result<std::vector<HostInventoryEntry>, DelegationError> fetch_delegation_host_list() = 0;
  /// Another host's projects.
  virtual Result<std::vector<RemoteProject>, DelegationError> list_remote_host_projects(
      std::string_view host_id, const std::optional<engine::sessions::CallerIdentity>& caller) = 0;
  /// The target host's project id for a project reference (id or key).
  virtual Result<std::string, DelegationError> resolve_remote_project_ref(
      const std::optional<engine::sessions::CallerIdentity>& caller, std::string_view host_id,
      std::string_view project_ref) = 0;
  /// Sends a host query and returns the host's JSON reply object.
  virtual Result<core::JsonValue, DelegationError> send_host_query(
      const std::optional<engine::sessions::CallerIdentity>& caller, std::string_view host_id,
      const core::JsonValue& query, std::string_view purpose) = 0;
};

}  // namespace tavrin::engine::delegation
