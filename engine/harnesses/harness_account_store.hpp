#pragma once

// Managed harness accounts: the registry harness-accounts.yaml and one folder
// per account under harness-accounts/<agent id>/<account id>, which carries an
// ownership marker. Folders are only ever deleted after proving they are ours.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace tavrin::engine::harnesses {

/// The ownership marker's file name inside an account folder.
inline constexpr std::string_view kAccountMarkerFile = ".tavrin-account.json";
/// A pending account younger than this may still be signing in.
inline constexpr std::int64_t kPendingAccountGraceSecs = 3600;

/// One entry of harness-accounts.yaml.
struct HarnessAccount {
  std::string id;
  std::string agent_id;
  std::string email;
  std::optional<std::string> workspace;
  std::optional<std::string> label;
  std::string auth_method;
  std::string created_at;
  std::optional<std::string> last_authenticated_at;

  static constexpr std::string_view record_name = "HarnessAccount";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("agent_id", self.agent_id);
    f.field("email", self.email);
    f.field("workspace", self.workspace);
    f.field("label", self.label);
    f.field("auth_method", self.auth_method);
    f.field("created_at", self.created_at);
    f.field("last_authenticated_at", self.last_authenticated_at);
  }
  friend bool operator==(const HarnessAccount&, const HarnessAccount&) = default;
};

struct HarnessAccountsFile {
  std::uint32_t schema_version = 1;
  std::vector<HarnessAccount> accounts;

  static constexpr std::string_view record_name = "HarnessAccountsFile";
  static void fields(auto& f, auto& self) {
    f.defaulted("schema_version", self.schema_version);
    f.defaulted("accounts", self.accounts);
  }
};

/// Reads the registry's text. A document without content ("---") is an empty
/// registry; no document at all (zero bytes, comments only) or a top-level
/// value that is not a mapping is an error, with the reader's text.
Result<HarnessAccountsFile, std::string> parse_account_registry(std::string_view text);

/// The ownership marker `.tavrin-account.json`.
struct AccountDirMarker {
  std::string account_id;
  std::string agent_id;
  std::string created_at;  ///< RFC 3339

  static constexpr std::string_view record_name = "AccountDirMarker";
  static void fields(auto& f, auto& self) {
    f.field("account_id", self.account_id);
    f.field("agent_id", self.agent_id);
    f.field("created_at", self.created_at);
  }
  friend bool operator==(const AccountDirMarker&, const AccountDirMarker&) = default;
};

/// The account id of a harness program's own login.
inline constexpr std::string_view kSystemAccountId = "system";

/// One account of one agent: the program's own login ("system") or a managed account.
struct HarnessAccountKey {
  std::string agent_id;
  std::string account_id;

  /// The key of `agent_id` and `account_id` trimmed; absent or empty is "system".
  static HarnessAccountKey make(std::string_view agent_id, const std::optional<std::string>& account_id);
  /// The key of an agent's own login.
  static HarnessAccountKey system(std::string_view agent_id);
  bool is_system() const { return account_id == kSystemAccountId; }

  friend bool operator==(const HarnessAccountKey&, const HarnessAccountKey&) = default;
  friend auto operator<=>(const HarnessAccountKey&, const HarnessAccountKey&) = default;
};

/// Succeeds for 1 to 64 bytes of ASCII letters, digits and "-" other than
/// "system"; otherwise the first failing rule's text ("invalid account id: empty", ...).
Result<void, std::string> validate_account_id(std::string_view id);
/// True for "system" or an id `validate_account_id` accepts.
bool is_valid_account_id(std::string_view id);

/// One agent whose accounts live in folders of their own.
struct ManagedAccountAgent {
  std::string agent_id;
  /// The variable that points the agent's program at an account's folder.
  std::string config_env;
  friend bool operator==(const ManagedAccountAgent&, const ManagedAccountAgent&) = default;
};

/// The harnesses of `registry` whose profile names an account variable
/// (claude-code with CLAUDE_CONFIG_DIR, codex with CODEX_HOME), in registry order.
std::vector<ManagedAccountAgent> managed_account_agents(const adapters::HarnessRegistry& registry);

class HarnessAccountStore;

/// After a re-login of a managed account: re-reads its provider identity and
/// stamps its last authentication. Fails with a text ("unknown account", ...).
Result<void, std::string> finalize_account_reauth(const HarnessAccountStore& store, std::string_view agent_id,
                                                  std::string_view account_id,
                                                  const std::filesystem::path& account_dir,
                                                  const std::optional<std::filesystem::path>& home);

/// Writes the marker into `folder` (compact JSON, atomic replace).
/// Error: "write marker {}: {}".
Result<void, std::string> write_account_marker(const std::filesystem::path& folder,
                                               const AccountDirMarker& marker);
/// Reads the marker of `folder`; it must be a regular file, not a link.
/// Errors: "read marker {}: {}", "read marker {}: not a regular file", "parse marker {}: {}".
Result<AccountDirMarker, std::string> read_account_marker(const std::filesystem::path& folder);

class HarnessAccountStore {
 public:
  /// Over the registry file and the accounts root, for the agents with
  /// managed accounts (in sweep order); reads nothing yet.
  HarnessAccountStore(std::filesystem::path registry_file, std::filesystem::path accounts_root,
                      std::vector<ManagedAccountAgent> managed_agents);

  const std::filesystem::path& registry_file() const { return registry_file_; }
  const std::filesystem::path& accounts_root() const { return accounts_root_; }
  /// The agents with managed accounts, in sweep order.
  const std::vector<ManagedAccountAgent>& managed_agents() const { return managed_agents_; }
  /// accounts root / agent / account, joined without checks.
  std::filesystem::path account_dir(std::string_view agent_id, std::string_view account_id) const;
  /// The environment variable and folder of a managed account's
  /// configuration: the agent's variable with accounts root / agent /
  /// account; none for "system", agents without managed accounts and ids
  /// `validate_account_id` refuses. The folder's existence is not checked.
  std::optional<std::pair<std::string, std::string>> account_config_dir_env(
      std::string_view agent_id, std::string_view account_id) const;

  /// The managed account with this id in harness-accounts.yaml, or none
  /// ("system" always gives none, as does an unreadable registry).
  std::optional<HarnessAccount> find(std::string_view account_id) const;

  /// Deletes an account folder only when it is a real folder strictly inside
  /// the accounts root holding a marker of this agent and account; a folder
  /// that does not exist is success. Errors are refusal or cause texts.
  Result<void, std::string> remove_account_dir_checked(std::string_view agent_id,
                                                       std::string_view account_id) const;

  /// Tidies account folders left behind by crashed or abandoned sign-ins:
  /// registered folders stay, young pending ones stay, stale pending ones are
  /// removed, anything unproven is renamed aside with ".orphaned-<seconds>".
  /// With no registry file, or one without accounts, nothing is deleted: stale
  /// pending folders are renamed aside too, so a lost registry cannot destroy
  /// signed-in accounts. Returns how many folders were removed or renamed; an
  /// unreadable registry or an unsafe root ends it before anything is touched.
  Result<std::size_t, std::string> sweep_orphaned_account_dirs() const;

 private:
  std::filesystem::path registry_file_;
  std::filesystem::path accounts_root_;
  std::vector<ManagedAccountAgent> managed_agents_;
};

}  // namespace tavrin::engine::harnesses
