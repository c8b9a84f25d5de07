#include "cli/commands/offline_stop.hpp"

#include <fmt/core.h>

#include <system_error>

#include "cli/commands/runtime_client.hpp"
#include "cli/connect.hpp"
#include "core/atomic_file.hpp"
#include "core/file_lock.hpp"
#include "core/io_error.hpp"
#include "core/text.hpp"
#include "core/yaml_text.hpp"
#include "engine/work_item.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::uint64_t kRecordSchema = 2;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string refused_inconclusive(const RuntimeError& error) {
  return fmt::format(
      "Offline recovery refused because runtime state is inconclusive: {}. Shut down the runtime and "
      "independently "
      "ensure no orphaned agent remains before using --offline.",
      error.display());
}

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, 8));
}

}  // namespace

// Only as far as recovery needs: the full record reader belongs to the
// work-item store, and the rewrite keeps every other member exactly as read.
std::optional<SavedSession> read_saved_session(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  auto document = core::parse_yaml(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto* schema = document->find("schema_version");
  if (schema == nullptr || schema->kind() != core::NodeKind::UInt || schema->as_uint() != kRecordSchema) {
    return std::nullopt;
  }
  const auto* id = document->find("id");
  const auto* status = document->find("status");
  if (id == nullptr || status == nullptr || id->kind() != core::NodeKind::String) return std::nullopt;
  if (!core::Uuid::parse(id->as_string())) return std::nullopt;
  auto parsed = engine::read_value(*status, std::type_identity<engine::WorkItemStatus>{});
  if (!parsed) return std::nullopt;
  return SavedSession{file, std::move(*document), id->as_string(), std::string(engine::status_name(*parsed))};
}

Result<SavedSession, std::string> find_saved_session(const std::filesystem::path& folder,
                                                     std::string_view prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return unexpected(core::os_error_text(error.value()));
  auto wanted = ascii_lower(prefix);
  std::vector<SavedSession> matches;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (path.extension() != ".yaml") continue;
    auto saved = read_saved_session(path);
    if (!saved) continue;
    if (ascii_lower(saved->id).starts_with(wanted)) matches.push_back(std::move(*saved));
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

  // The read-check-write runs under the record's lock, reading the file again
  // inside it so that no other writer's change is lost.
  auto lock = core::FileLock::acquire(core::default_lock_path(found.file));
  if (!lock) return unexpected(lock.error().display());
  auto saved = read_saved_session(found.file);
  if (!saved || saved->id != found.id) {
    return unexpected(fmt::format("No session found matching '{}'.", id_argument));
  }
  if (saved->status == "stopped" || saved->status == "completed") {
    return unexpected(fmt::format("Session {} is already {}.", short_id(saved->id), saved->status));
  }
  for (auto& member : saved->document.members()) {
    if (member.key == "status") member.value = core::Node::string("stopped");
  }
  auto text = core::write_yaml_text(saved->document);
  if (!core::is_valid_utf8(text)) return unexpected(std::string("serialized work item is not valid UTF-8"));
  auto written = core::atomic_write(saved->file, text);
  if (!written)
    return unexpected(written.error().reason.empty() ? written.error().message : written.error().reason);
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
    if (!client) return refused(refused_inconclusive(client.error()));
    return refused(
        "Offline recovery refused because a listener is reachable. Shut down the runtime and independently "
        "ensure no "
        "orphaned agent remains before using --offline.");
  }
  if (endpoint.error().kind != RuntimeError::Kind::NotRunning)
    return refused(refused_inconclusive(endpoint.error()));

  auto outcome = offline_stop_record(paths.work_items, id_argument);
  if (!outcome) return unexpected(CliError::failure("storage_error", outcome.error()));
  return std::move(*outcome);
}

}  // namespace tavrin::cli::commands
