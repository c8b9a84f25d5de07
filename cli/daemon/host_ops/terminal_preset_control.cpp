// The host's terminal presets for remote users: list, save and delete over
// the engine's preset store. Every answer is the snapshot of all presets; a
// refusal is the compact JSON text of a control error {code, message}. The
// store's lock is held from loading to the snapshot, so changes never
// interleave; the change event is sent after it is released.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/cli_host_ops.hpp"
#include "cli/daemon/host_ops/host_op_frame.hpp"
#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/process_boot_id.hpp"
#include "engine/terminal/terminal_preset_operations.hpp"

namespace tavrin::cli::daemon {

namespace {

using engine::terminal::TerminalPreset;
using engine::terminal::TerminalPresetError;

// What a save asks for; keys other than these three are ignored.
struct SaveTerminalPresetInput {
  std::optional<std::string> id;
  std::string name;
  std::string command;

  static constexpr std::string_view record_name = "SaveTerminalPresetInput";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("name", self.name);
    f.field("command", self.command);
  }
};

// The reply of every successful request.
struct PresetsSnapshot {
  std::uint64_t revision = 0;
  std::string boot_id;
  std::vector<TerminalPreset> items;

  static constexpr std::string_view record_name = "PresetsSnapshot";
  static void fields(auto& f, auto& self) {
    f.field("revision", self.revision);
    f.field("boot_id", self.boot_id);
    f.field("items", self.items);
  }
};

Outcome refused(const TerminalPresetError& error) {
  return unexpected(error.to_json_text());
}

Outcome refused(std::string_view code, std::string message) {
  return refused(TerminalPresetError{std::string(code), std::move(message)});
}

Outcome not_found() {
  return refused("not_found", "That preset is no longer available.");
}

Outcome list_presets(engine::AppContext& ctx) {
  PresetsSnapshot snapshot;
  {
    auto store = engine::terminal::open_preset_store(ctx);
    if (!store) return refused(store.error());
    // Read under the store's lock, so a list never shows a revision whose write is unfinished.
    snapshot.revision = ctx.terminal_presets_revision->load();
    snapshot.boot_id = engine::cloud::process_boot_id();
    snapshot.items = std::move(store->items);
  }
  return with_value(record_value(snapshot));
}

// Writes the changed list, raises the revision and announces the snapshot.
Outcome commit_change(engine::AppContext& ctx, engine::terminal::OpenPresetStore store) {
  PresetsSnapshot snapshot;
  {
    engine::terminal::OpenPresetStore held = std::move(store);
    if (auto written = engine::terminal::write_terminal_presets_file(held.path, held.items); !written)
      return refused(written.error());
    snapshot.revision = ctx.terminal_presets_revision->fetch_add(1) + 1;
    snapshot.boot_id = engine::cloud::process_boot_id();
    snapshot.items = std::move(held.items);
  }
  auto value = record_value(snapshot);
  ctx.send_cloud_state(engine::cloud::TerminalPresetsUpdated{value});
  return with_value(std::move(value));
}

Outcome save_preset(engine::AppContext& ctx, const nlohmann::json& params) {
  auto input = core::read_json_value<SaveTerminalPresetInput>(params);
  if (!input) return refused("internal", "Invalid terminal preset input: " + input.error().display());
  auto store = engine::terminal::open_preset_store(ctx);
  if (!store) return refused(store.error());

  const std::string name(core::trim(input->name));
  const std::string command(core::trim(input->command));
  if (auto valid = engine::terminal::validate_preset_input(name, command, store->items, input->id); !valid)
    return refused(valid.error());

  if (!input->id) {
    store->items.push_back(
        TerminalPreset{engine::terminal::new_preset_id(name, store->items), name, command});
  } else {
    auto it = std::find_if(store->items.begin(), store->items.end(),
                           [&](const TerminalPreset& preset) { return preset.id == *input->id; });
    if (it == store->items.end()) return not_found();
    it->name = name;
    it->command = command;
  }
  return commit_change(ctx, std::move(*store));
}

Outcome delete_preset(engine::AppContext& ctx, const nlohmann::json& params) {
  std::string id;
  if (params.is_object()) {
    auto member = params.find("id");
    if (member != params.end() && member->is_string()) id = member->get<std::string>();
  }
  auto store = engine::terminal::open_preset_store(ctx);
  if (!store) return refused(store.error());
  auto it = std::find_if(store->items.begin(), store->items.end(),
                         [&](const TerminalPreset& preset) { return preset.id == id; });
  if (it == store->items.end()) return not_found();
  store->items.erase(it);
  return commit_change(ctx, std::move(*store));
}

}  // namespace

Outcome CliHostOps::terminal_preset_control(engine::AppContext& ctx, std::string subtype,
                                            core::JsonValue params) {
  if (subtype == "terminal_preset_list") return list_presets(ctx);
  if (subtype == "terminal_preset_save") return save_preset(ctx, *params);
  if (subtype == "terminal_preset_delete") return delete_preset(ctx, *params);
  return refused("unknown_subtype", fmt::format("Unknown terminal preset control subtype: {}", subtype));
}

}  // namespace tavrin::cli::daemon
