#include "adapters/codex/model_list.hpp"

#include <cstdlib>

#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace tavrin::adapters::codex {

const std::string_view kCodexNotFound = "Codex CLI not found. Install it with: npm install -g @openai/codex";

namespace {

struct DebugModel {
  std::string slug;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> visibility;

  static constexpr std::string_view record_name = "DebugModel";
  static void fields(auto& f, auto& self) {
    f.field("slug", self.slug);
    f.field("display_name", self.display_name);
    f.field("description", self.description);
    f.field("visibility", self.visibility);
  }
};

struct DebugModelsOutput {
  std::vector<DebugModel> models;

  static constexpr std::string_view record_name = "DebugModelsOutput";
  static void fields(auto& f, auto& self) { f.field("models", self.models); }
};

std::string status_text(const core::ExitStatus& status) {
  if (status.code) return "exit status: " + std::to_string(*status.code);
  if (status.signal) return "signal: " + std::to_string(*status.signal);
  return "unknown status";
}

}  // namespace

Result<std::vector<ModelOption>, AdapterError> read_debug_models(std::string_view output) {
  const std::string text = core::to_utf8_lossy(output);
  auto document = core::read_json<DebugModelsOutput>(core::trim(text));
  if (!document)
    return unexpected(AdapterError::protocol("`codex debug models` returned unparsable JSON: " +
                                             document.error().display()));
  std::vector<ModelOption> models;
  for (auto& model : document->models) {
    if (model.visibility != "list" || model.slug.empty()) continue;
    std::string display = model.display_name ? std::move(*model.display_name) : model.slug;
    models.push_back(ModelOption{std::move(model.slug), std::move(display), std::move(model.description)});
  }
  return models;
}

Result<std::vector<ModelOption>, AdapterError> list_codex_models(
    const std::optional<std::string>& cli_path_override) {
  std::string program;
  if (cli_path_override) {
    program = *cli_path_override;
  } else {
    const char* search = std::getenv("PATH");
    if (!search) return unexpected(AdapterError::cli_not_found(std::string(kCodexNotFound)));
    auto found = core::find_program_in_path("codex", search);
    if (!found) return unexpected(AdapterError::cli_not_found(std::string(kCodexNotFound)));
    program = std::move(*found);
  }
  core::SpawnOptions options(program, {"debug", "models"});
  // No time limit of our own: the caller's discovery bounds it.
  auto ran = core::run_with_limit(options, core::RunLimits{std::chrono::hours(24), std::chrono::seconds(5)});
  if (!ran)
    return unexpected(
        AdapterError::spawn_failed("`codex debug models` failed to start: " + ran.error().message));
  if (!ran->status.success())
    return unexpected(AdapterError::spawn_failed("`codex debug models` exited with " +
                                                 status_text(ran->status) + ": " +
                                                 std::string(core::trim(core::to_utf8_lossy(ran->err)))));
  return read_debug_models(ran->out);
}

}  // namespace tavrin::adapters::codex
