// The engine context's operations on the ACP harnesses installed on this
// host: reading one's environment settings, and installing or upgrading one.
// Both run one at a time under the context's ACP install lock.

#include "adapters/registry.hpp"
#include "core/semver.hpp"
#include "core/time.hpp"
#include "engine/app_context.hpp"
#include "engine/harnesses/harness_update_service.hpp"

namespace tavrin::engine {

namespace {

using engine::harnesses::AcpInstallError;
using Kind = AcpInstallError::Kind;

constexpr std::chrono::seconds kInstalledHarnessLockTimeout{5};
constexpr std::uint64_t kRecheckAfterFailedUpgradeMs = 86'400'000;

AcpInstallError error(Kind kind, std::string text) {
  return AcpInstallError{kind, std::move(text)};
}

const engine::harnesses::InstalledHarness* find_row(const engine::harnesses::InstalledHarnessFile& file,
                                                    std::string_view id) {
  for (const auto& row : file.harnesses) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The previous settings in their order, each request value set over them.
std::vector<engine::harnesses::EnvPair> merged_env(
    const std::optional<engine::harnesses::InstalledHarness>& previous,
    const std::map<std::string, std::string>& extra) {
  std::vector<engine::harnesses::EnvPair> env;
  if (previous) env = engine::harnesses::runner_env(previous->runner);
  for (const auto& [name, value] : extra) {
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& pair) { return pair.name == name; });
    if (it != env.end()) {
      it->value = value;
    } else {
      env.push_back({name, value});
    }
  }
  return env;
}

}  // namespace

Result<std::map<std::string, std::string>, AcpInstallError> AppContext::get_acp_harness_env(
    std::string_view harness_id) {
  if (harness_registry->is_builtin(harness_id)) {
    return unexpected(error(Kind::NotDynamic, std::string(harness_id)));
  }
  auto install_lock = acp_install_lock_->lock();
  const auto root = storage_paths().root;
  auto file = engine::harnesses::load_installed_harnesses(engine::harnesses::installed_harnesses_path(root));
  if (!file) return unexpected(error(Kind::Storage, file.error().display()));
  const auto* row = find_row(*file, harness_id);
  if (!row) return unexpected(error(Kind::UninstallNotInstalled, std::string(harness_id)));
  std::map<std::string, std::string> env;
  for (const auto& pair : engine::harnesses::runner_env(row->runner)) env[pair.name] = pair.value;
  return env;
}

Result<engine::harnesses::InstalledHarness, AcpInstallError> AppContext::install_acp_harness(
    const engine::harnesses::AcpInstallRequest& request,
    const engine::harnesses::AcpInstallProgress& progress, Caller caller) {
  const std::string& id = request.agent.id;
  // Environment names first, before anything is locked.
  for (const auto& [name, value] : request.extra_env) {
    if (!engine::harnesses::is_valid_env_name(name)) return unexpected(error(Kind::EnvKeyInvalid, name));
    if (caller == Caller::Remote && engine::harnesses::is_loader_env_name(name)) {
      return unexpected(error(Kind::EnvKeyNotAllowed, name));
    }
  }

  // One install at a time; the file lock only around the read.
  auto install_lock = acp_install_lock_->lock();
  const auto root = storage_paths().root;
  const auto path = engine::harnesses::installed_harnesses_path(root);
  Result<engine::harnesses::InstalledHarnessFile, engine::harnesses::InstalledHarnessStorageError> file =
      unexpected(engine::harnesses::InstalledHarnessStorageError{
          engine::harnesses::InstalledHarnessStorageError::Kind::Io, {}});
  {
    auto file_lock = engine::harnesses::acquire_installed_harness_lock(path, kInstalledHarnessLockTimeout);
    if (!file_lock) return unexpected(error(Kind::Storage, file_lock.error().display()));
    file = engine::harnesses::load_installed_harnesses(path);
  }
  if (!file) return unexpected(error(Kind::Storage, file.error().display()));

  // Whether this may go on at all: over an installed row only as a newer upgrade,
  // never under a built-in's id, and only with a safe id.
  std::optional<engine::harnesses::InstalledHarness> previous;
  if (const auto* row = find_row(*file, id)) {
    previous = *row;
    if (!request.allow_upgrade) return unexpected(error(Kind::AlreadyInstalled, id));
    if (row->origin == engine::harnesses::HarnessOrigin::Adopted)
      return unexpected(error(Kind::AdoptedManualUpdate, id));
    switch (core::compare_versions(request.agent.version, row->registry_version)) {
      case core::VersionOrder::Greater:
        break;
      case core::VersionOrder::Equal:
      case core::VersionOrder::Less:
        return unexpected(error(Kind::AlreadyInstalledUpToDate, id));
      case core::VersionOrder::Incomparable:
        return unexpected(error(Kind::AlreadyInstalledIncomparable, id));
    }
  }
  if (harness_registry->is_builtin(id)) return unexpected(error(Kind::BuiltinCollision, id));
  if (auto safe = engine::harnesses::validate_installed_harness_id(id); !safe)
    return unexpected(std::move(safe.error()));

  // An upgrade holds the harness's update lock and says it is being attempted.
  core::LockGuard update_lock;
  if (previous) {
    update_lock = harness_update->lock_harness(id);
    harness_update->record_attempt(id, previous->registry_version, request.agent.version);
  }

  // The pipeline does the work and undoes it on failure.
  auto env = merged_env(previous, request.extra_env);
  auto installed = acp_install->install(request, env, previous, progress);

  // The outcome of an upgrade is always written before returning.
  if (previous) {
    if (installed) {
      harness_update->record_success(id, previous->registry_version, request.agent.version);
    } else {
      const auto now = static_cast<std::uint64_t>(core::now_ms());
      auto existing = harness_update->status(id);
      engine::harnesses::HarnessUpdateStatus status;
      status.state = engine::harnesses::HarnessUpdateState::Failed;
      status.installed_version = previous->registry_version;
      status.latest_version = request.agent.version;
      status.previous_version = existing ? existing->previous_version : std::nullopt;
      status.last_checked_at = existing && existing->last_checked_at ? existing->last_checked_at : now;
      status.last_attempted_at = now;
      status.last_updated_at = existing ? existing->last_updated_at : std::nullopt;
      status.next_check_at = now + kRecheckAfterFailedUpgradeMs;
      status.error = engine::harnesses::HarnessUpdateError{
          "acp_upgrade_failed", "The harness update could not be applied.", std::nullopt};
      harness_update->record_status(id, std::move(status));
    }
  }
  return installed;
}

}  // namespace tavrin::engine
