#include "engine/data_root/engine_state.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/record.hpp"

namespace tavrin::engine::data_root {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::engine_state";
constexpr int kReadAttempts = 3;
// Waits after the first and the second failed read.
constexpr std::array<std::chrono::milliseconds, 2> kReadBackoff = {std::chrono::milliseconds(20),
                                                                   std::chrono::milliseconds(40)};

// Updates within one process never interleave.
std::mutex& engine_state_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path state_path(const std::filesystem::path& root) {
  return root / kEngineStateFile;
}

}  // namespace

std::string engine_state_to_yaml(const EngineState& state) {
  return core::write_yaml(state);
}

Result<EngineState, std::string> engine_state_from_yaml(std::string_view text) {
  auto node = core::parse_yaml(text);
  if (!node) return unexpected(node.error().display());
  if (node->is_null()) return EngineState{};
  auto state = core::read_node<EngineState>(*node);
  if (!state) return unexpected(state.error().display());
  return std::move(*state);
}

EngineStateRead read_engine_state(const std::filesystem::path& root) {
  const auto path = state_path(root);
  for (int attempt = 1;; ++attempt) {
    auto text = core::read_file(path);
    if (text) {
      auto state = engine_state_from_yaml(*text);
      if (!state) {
        log::warn(kTarget, "engine-state.yaml at {} failed to parse ({}); using default (v0) to self-heal",
                  path.string(), state.error());
        return {EngineState{}, EngineStateSource::Loaded};
      }
      return {std::move(*state), EngineStateSource::Loaded};
    }
    if (text.error().is_not_found()) {
      log::debug(kTarget, "engine-state.yaml not present at {}; using default (v0)", path.string());
      return {EngineState{}, EngineStateSource::Missing};
    }
    log::warn(kTarget, "engine-state.yaml at {} read failed (attempt {}/{}): {}", path.string(), attempt,
              kReadAttempts, text.error().reason);
    if (attempt == kReadAttempts) {
      log::error(
          kTarget,
          "engine-state.yaml at {} unreadable after {} attempts ({}); assuming current overlay version to "
          "avoid spurious session invalidation",
          path.string(), kReadAttempts, text.error().reason);
      EngineState state;
      state.append_template_version = std::string(kCurrentAppendTemplateVersion);
      return {std::move(state), EngineStateSource::Unreadable};
    }
    std::this_thread::sleep_for(kReadBackoff[static_cast<std::size_t>(attempt - 1)]);
  }
}

Result<void, core::CoreError> write_engine_state(const std::filesystem::path& root,
                                                 const EngineState& state) {
  auto written = core::atomic_write(state_path(root), engine_state_to_yaml(state));
  if (!written) return unexpected(core::CoreError::io(std::move(written.error())));
  return {};
}

std::optional<EngineStateLock> EngineStateLock::acquire(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) {
    log::warn(kTarget, "engine-state lock: cannot create {}: {}", root.string(),
              core::os_error_text(ec.value()));
    return std::nullopt;
  }
  const auto path = root / kEngineStateLockFile;
  auto lock = core::FileLock::acquire_with_retry(path, kWait, kRetryInterval);
  if (lock) return EngineStateLock(std::move(*lock));
  const auto& error = lock.error();
  if (error.kind == core::IoError::Kind::TimedOut) {
    log::warn(kTarget, "engine-state lock: {} still held after {}s; updating unlocked", path.string(),
              std::chrono::duration_cast<std::chrono::seconds>(kWait).count());
  } else if (error.what == "lock") {
    log::warn(kTarget, "engine-state lock: cannot lock {}: {}", path.string(), error.reason);
  } else {
    log::warn(kTarget, "engine-state lock: cannot open {}: {}", path.string(), error.reason);
  }
  return std::nullopt;
}

Result<void, std::string> update_engine_state(const std::filesystem::path& root,
                                              const EngineStateChange& change) {
  // Lock order: the process mutex, then the lock file; both released on every path.
  std::lock_guard process_lock(engine_state_mutex());
  auto file_lock = EngineStateLock::acquire(root);
  auto read = read_engine_state(root);
  if (read.source == EngineStateSource::Unreadable) {
    return unexpected(std::string("engine-state.yaml is unreadable; not writing a partial update"));
  }
  if (!change(read.state)) return {};
  auto written = write_engine_state(root, read.state);
  if (!written) return unexpected(written.error().display());
  return {};
}

namespace {

Result<void, std::string> set_marker(const std::filesystem::path& root, std::uint32_t EngineState::*field) {
  return update_engine_state(root, [field](EngineState& state) {
    if (state.*field == 1) return false;
    state.*field = 1;
    return true;
  });
}

}  // namespace

Result<void, std::string> mark_delegation_inbox_scanned(const std::filesystem::path& root) {
  return set_marker(root, &EngineState::delegation_inbox_version);
}

Result<void, std::string> mark_orchestration_scanned(const std::filesystem::path& root) {
  return set_marker(root, &EngineState::orchestration_version);
}

Result<void, std::string> mark_schedule_runs_migrated(const std::filesystem::path& root) {
  return set_marker(root, &EngineState::schedule_runs_version);
}

}  // namespace tavrin::engine::data_root
