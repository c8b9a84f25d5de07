#include "cli/daemon/host_ops/cli_lsp_sink.hpp"

#include <nlohmann/json.hpp>

#include "cli/daemon/host_ops/log_fields.hpp"
#include "core/log.hpp"

namespace tavrin::cli::daemon {

namespace {

constexpr std::string_view kTarget = "tavrin::daemon::cli_lsp_sink";

nlohmann::json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

void CliLspSink::diagnostics_published(std::string path, std::optional<std::int32_t> version,
                                       std::vector<engine::lsp::LspDiagnostic> diagnostics) {
  log::debug(kTarget, "LSP diagnostics published path={} version={} count={}", path, optional_number(version),
             diagnostics.size());
  if (!publisher_) return;
  {
    // Only the membership test happens under the watch lock.
    auto& watch = publisher_->lsp_watch();
    std::lock_guard lock(watch.mutex);
    if (watch.documents.empty() || !watch.documents.contains(path)) return;
  }
  auto list = nlohmann::json::array();
  for (const auto& diagnostic : diagnostics) {
    list.push_back({{"range",
                     {{"startLine", diagnostic.range.start_line},
                      {"startCharacter", diagnostic.range.start_character},
                      {"endLine", diagnostic.range.end_line},
                      {"endCharacter", diagnostic.range.end_character}}},
                    {"severity", engine::lsp::severity_name(diagnostic.severity)},
                    {"code", optional_json(diagnostic.code)},
                    {"source", optional_json(diagnostic.source)},
                    {"message", diagnostic.message}});
  }
  nlohmann::json payload = {{"path", path},
                            {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)},
                            {"diagnostics", std::move(list)}};
  publisher_->publish("lsp_diagnostics", path, core::JsonValue(std::move(payload)));
}

void CliLspSink::server_state_changed(std::string language_id, engine::lsp::LspServerState state,
                                      std::optional<std::string> error) {
  const auto level = state == engine::lsp::LspServerState::Crashed ? log::Level::Warn : log::Level::Info;
  log::at(level, kTarget, "LSP server state changed language_id={} state={} error={}", language_id,
          engine::lsp::server_state_name(state), optional_field(error));
  if (!publisher_) return;
  {
    auto& watch = publisher_->lsp_watch();
    std::lock_guard lock(watch.mutex);
    if (watch.documents.empty()) return;
  }
  nlohmann::json payload = {{"languageId", language_id},
                            {"state", engine::lsp::server_state_name(state)},
                            {"error", optional_json(error)}};
  publisher_->publish("lsp_server_state", std::string(), core::JsonValue(std::move(payload)));
}

void CliLspSink::server_state_changed_in(std::string /*workspace*/, std::string language_id,
                                         engine::lsp::LspServerState state,
                                         std::optional<std::string> error) {
  server_state_changed(std::move(language_id), state, std::move(error));
}

}  // namespace tavrin::cli::daemon
