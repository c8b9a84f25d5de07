#include "cli/commands/offline_stop.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "cli/commands/runtime_client.hpp"
#include "cli/connect.hpp"
#include "cli/daemon/engine_lock.hpp"
#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/text.hpp"
#include "core/work_item.hpp"
#include "engine/work_items/work_item_file.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::cli::commands {

namespace {

std::string refused_inconclusive(std::string_view why) {
  return fmt::format(
      "Offline recovery refused because runtime state is inconclusive: {}. Shut down the runtime and "
      "independently "
      "ensure no orphaned agent remains before using --offline.",
      why);
}

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, 8));
}

}  // namespace

std::optional<SavedSession> read_saved_session(const std::filesystem::path& file) {
  auto record = engine::work_items::read_work_item_file(file);
  if (!record) return std::nullopt;
  auto id = record->id.to_string();
  auto status = std::string(core::status_name(record->status));
  return SavedSession{file, std::move(*record), std::move(id), std::move(status)};
}

Result<SavedSession, std::string> find_saved_session(const std::filesystem::path& folder,
                                                     std::string_view prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return unexpected(core::IoError::from_errno("read_dir", folder, error.value()).display());
  auto wanted = core::ascii_lower(prefix);
  std::vector<SavedSession> matches;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (path.extension() != ".yaml") continue;
    auto saved = read_saved_session(path);
    if (!saved) continue;
    if (core::ascii_lower(saved->id).starts_with(wanted)) matches.push_back(std::move(*saved));
  }
  if (matches.empty()) return unexpected(fmt::format("No session found matching '{}'.", prefix));
  if (matches.size() > 1) {
    return unexpected(fmt::format("Ambiguous ID prefix '{}': {} sessions match. Use a longer prefix.", prefix,
                                  matches.size()));
  }
  return std::move(matches.front());
}

Result<OfflineOutcome, std::string> offline_stop_record(const std::filesystem::path& folder,
                                                        std::string_view id_argument) {
  auto found = TAVRIN_TRY_VALUE(find_saved_session(folder, id_argument));

  // The read-check-write runs under the store's lock of the item, reading
  // the file again inside it so that no change made meanwhile is lost.
  engine::work_items::WorkItemRepository store(folder);
  auto guard = store.lock_item(found.record.id);
  auto saved = read_saved_session(found.file);
  if (!saved || saved->id != found.id) {
    return unexpected(fmt::format("No session found matching '{}'.", id_argument));
  }
  if (saved->status == "stopped" || saved->status == "completed") {
    return unexpected(fmt::format("Session {} is already {}.", short_id(saved->id), saved->status));
  }
  saved->record.status = core::WorkItemStatus::Stopped;
  auto text = engine::work_items::work_item_yaml_text(saved->record);
  if (!text) return unexpected(text.error().display());
  if (!core::is_valid_utf8(*text)) return unexpected(std::string("serialized work item is not valid UTF-8"));
  auto written = core::atomic_write(saved->file, *text);
  if (!written) return unexpected(written.error().display());
  return OfflineOutcome{saved->id, saved->status, "stopped"};
}

Result<OfflineOutcome, CliError> offline_stop(std::string_view id_argument, const CommandContext& context) {
  auto refused = [](std::string message) {
    return unexpected(CliError::failure("offline_recovery_refused", std::move(message)));
  };
  auto paths = storage_paths_for_root(context.root);
  auto endpoint = probe_engine_runtime(paths);
  if (endpoint) {
    auto client = load_operator_client(*endpoint, paths.mcp_auth_file);
    if (!client) return refused(refused_inconclusive(client.error().display()));
    return refused(
        "Offline recovery refused because a listener is reachable. Shut down the runtime and independently "
        "ensure no "
        "orphaned agent remains before using --offline.");
  }
  if (endpoint.error().kind != RuntimeError::Kind::NotRunning)
    return refused(refused_inconclusive(endpoint.error().display()));

  // The runtime files can be missing or stale while an engine still runs (it
  // is starting, or its listener failed): the engine lock is what tells. It
  // is held through the write, so no engine starts on the root meanwhile. A
  // root that does not exist has no engine and no records either.
  std::optional<daemon::EngineLock> engine_lock;
  if (auto lock = daemon::EngineLock::acquire(paths.root)) {
    engine_lock = std::move(*lock);
  } else if (lock.error().kind == daemon::EngineLockError::Kind::Held) {
    return refused(fmt::format(
        "Offline recovery refused because an engine is running on {}{}. Shut down the runtime and "
        "independently ensure no orphaned agent remains before using --offline.",
        paths.root.string(), lock.error().holder ? fmt::format(" (pid {})", *lock.error().holder) : ""));
  } else if (lock.error().os_error != ENOENT) {
    return refused(refused_inconclusive(lock.error().display()));
  }

  auto outcome = offline_stop_record(paths.work_items, id_argument);
  if (!outcome) return unexpected(CliError::failure("storage_error", outcome.error()));
  return std::move(*outcome);
}

}  // namespace tavrin::cli::commands
