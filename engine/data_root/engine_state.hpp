#pragma once

// engine-state.yaml: how far this data root has been brought by the engine's
// one-time migrations, and which assistant overlay template its assistants
// were last prepared with. The desktop program and the daemon may share one
// data root, so every update re-reads the file under a process-wide mutex and
// the cross-process lock file before it writes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/file_lock.hpp"
#include "core/result.hpp"

namespace tavrin::engine::data_root {

/// The overlay template version this build prepares assistants with.
inline constexpr std::string_view kCurrentAppendTemplateVersion = "v20";
/// The per-assistant folder layout this build expects.
inline constexpr std::uint32_t kCurrentLayoutVersion = 2;

/// The file name under the data root, and its lock file beside it.
inline constexpr std::string_view kEngineStateFile = "engine-state.yaml";
inline constexpr std::string_view kEngineStateLockFile = "engine-state.yaml.lock";

struct EngineState {
  std::string append_template_version = "v0";
  std::uint32_t layout_version = 0;
  /// 1 once every legacy scheduled work item was migrated to schedule runs.
  std::uint32_t schedule_runs_version = 0;
  /// 1 once the delegation inbox start-up scan succeeded on this data root.
  std::uint32_t delegation_inbox_version = 0;
  /// 1 once the orchestration start-up scan succeeded on this data root.
  std::uint32_t orchestration_version = 0;

  static constexpr std::string_view record_name = "EngineState";
  static void fields(auto& f, auto& self) {
    f.defaulted("append_template_version", self.append_template_version);
    f.defaulted("layout_version", self.layout_version);
    f.defaulted("schedule_runs_version", self.schedule_runs_version);
    f.defaulted("delegation_inbox_version", self.delegation_inbox_version);
    f.defaulted("orchestration_version", self.orchestration_version);
  }
  friend bool operator==(const EngineState&, const EngineState&) = default;
};

/// The record as YAML: every key, in declared order.
std::string engine_state_to_yaml(const EngineState& state);
/// Reads the YAML form: keys in any order, unknown keys ignored, missing keys
/// at their defaults, an empty document all defaults; a key given twice, a
/// wrong type or a document that is not a mapping fail with the reader's text.
Result<EngineState, std::string> engine_state_from_yaml(std::string_view text);

/// Where a read record came from.
enum class EngineStateSource {
  Loaded,      ///< the file was read (defaults when it did not parse)
  Missing,     ///< no file: defaults
  Unreadable,  ///< three reads failed: defaults with the current template version
};

struct EngineStateRead {
  EngineState state;
  EngineStateSource source = EngineStateSource::Missing;
};

/// Reads `<root>/engine-state.yaml`; never fails. A read error other than a
/// missing file is tried three times (waiting 20 ms, then 40 ms); after the
/// third the record holds template "v20", so an unreadable file never looks
/// like a template change. Text that does not parse gives the defaults.
EngineStateRead read_engine_state(const std::filesystem::path& root);

/// Writes the whole record to `<root>/engine-state.yaml` through an atomic
/// replace. Errors: the `CoreError` of the write ("IO error: ...").
Result<void, core::CoreError> write_engine_state(const std::filesystem::path& root, const EngineState& state);

/// The cross-process lock of engine-state.yaml, held while the object lives.
class EngineStateLock {
 public:
  /// How long `acquire` keeps trying, and how often.
  static constexpr std::chrono::milliseconds kWait{2000};
  static constexpr std::chrono::milliseconds kRetryInterval{25};

  /// The held lock, or none (logged) when the root cannot be created, the
  /// lock file cannot be opened, or the lock is still held after `kWait`.
  static std::optional<EngineStateLock> acquire(const std::filesystem::path& root);

 private:
  explicit EngineStateLock(core::FileLock lock) : lock_(std::move(lock)) {}
  core::FileLock lock_;
};

/// Changes the record in place; returns false when the field already holds
/// its new value (nothing is written then).
using EngineStateChange = std::function<bool(EngineState&)>;

/// The one update path: under the process-wide mutex and the lock file
/// (updating unlocked when it cannot be had), re-reads the file, applies
/// `change`, and writes the whole record when it changed something. An
/// unreadable file is never overwritten: the update fails with
/// "engine-state.yaml is unreadable; not writing a partial update". A write
/// failure gives the display text of its `CoreError`.
Result<void, std::string> update_engine_state(const std::filesystem::path& root,
                                              const EngineStateChange& change);

/// Sets the delegation inbox marker to 1 (see `update_engine_state`).
Result<void, std::string> mark_delegation_inbox_scanned(const std::filesystem::path& root);
/// Sets the orchestration marker to 1.
Result<void, std::string> mark_orchestration_scanned(const std::filesystem::path& root);
/// Sets the schedule runs marker to 1.
Result<void, std::string> mark_schedule_runs_migrated(const std::filesystem::path& root);

}  // namespace tavrin::engine::data_root
