#include "engine/host_ops/terminal_preset_control.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/process_boot_id.hpp"
#include "engine/host_ops/host_op_frame.hpp"
#include "engine/terminal/terminal_preset_operations.hpp"

namespace tavrin::engine::host_ops {

namespace {

using terminal::TerminalPreset;
using terminal::TerminalPresetError;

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

HostOpResult refused(const TerminalPresetError& error) {
  return unexpected(error.to_json_text());
}

HostOpResult refused(std::string_view code, std::string message) {
  return refused(TerminalPresetError{std::string(code), std::move(message)});
}

HostOpResult not_found() {
  return refused("not_found", "That preset is no longer available.");
}

HostOpResult list_presets(AppContext& ctx) {
  PresetsSnapshot snapshot;
  {
    auto store = terminal::open_preset_store(ctx);
    if (!store) return refused(store.error());
    // Read under the store's lock, so a list never shows a revision whose write is unfinished.
    snapshot.revision = ctx.terminal_presets_revision->load();
    snapshot.boot_id = cloud::process_boot_id();
    snapshot.items = std::move(store->items);
  }
  return with_value(record_value(snapshot));
}

// Writes the changed list, raises the revision and announces the snapshot. The
// store's lock is held from loading to the snapshot, so changes never
// interleave; the change event is sent after it is released.
HostOpResult commit_change(AppContext& ctx, terminal::OpenPresetStore store) {
  PresetsSnapshot snapshot;
  {
    terminal::OpenPresetStore held = std::move(store);
    if (auto written = terminal::write_terminal_presets_file(held.path, held.items); !written)
      return refused(written.error());
    snapshot.revision = ctx.terminal_presets_revision->fetch_add(1) + 1;
    snapshot.boot_id = cloud::process_boot_id();
    snapshot.items = std::move(held.items);
  }
  auto value = record_value(snapshot);
  ctx.send_cloud_state(cloud::TerminalPresetsUpdated{value});
  return with_value(std::move(value));
}

HostOpResult save_preset(AppContext& ctx, const nlohmann::json& params) {
  auto input = core::read_json_value<SaveTerminalPresetInput>(params);
  if (!input) return refused("internal", "Invalid terminal preset input: " + input.error().display());
  auto store = terminal::open_preset_store(ctx);
  if (!store) return refused(store.error());

  const std::string name(core::trim(input->name));
  const std::string command(core::trim(input->command));
  if (auto valid = terminal::validate_preset_input(name, command, store->items, input->id); !valid)
    return refused(valid.error());

  if (!input->id) {
    store->items.push_back(TerminalPreset{terminal::new_preset_id(name, store->items), name, command});
  } else {
    auto it = std::find_if(store->items.begin(), store->items.end(),
                           [&](const TerminalPreset& preset) { return preset.id == *input->id; });
    if (it == store->items.end()) return not_found();
    it->name = name;
    it->command = command;
  }
  return commit_change(ctx, std::move(*store));
}

HostOpResult delete_preset(AppContext& ctx, const nlohmann::json& params) {
  std::string id;
  if (params.is_object()) {
    auto member = params.find("id");
    if (member != params.end() && member->is_string()) id = member->get<std::string>();
  }
  auto store = terminal::open_preset_store(ctx);
  if (!store) return refused(store.error());
  auto it = std::find_if(store->items.begin(), store->items.end(),
                         [&](const TerminalPreset& preset) { return preset.id == id; });
  if (it == store->items.end()) return not_found();
  store->items.erase(it);
  return commit_change(ctx, std::move(*store));
}

}  // namespace

HostOpResult terminal_preset_control(AppContext& ctx, std::string_view subtype,
                                     const nlohmann::json& params) {
  if (subtype == "terminal_preset_list") return list_presets(ctx);
  if (subtype == "terminal_preset_save") return save_preset(ctx, params);
  if (subtype == "terminal_preset_delete") return delete_preset(ctx, params);
  return refused("unknown_subtype", fmt::format("Unknown terminal preset control subtype: {}", subtype));
}

}  // namespace tavrin::engine::host_ops
