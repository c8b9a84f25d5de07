#include "engine/services/stdout_reader.hpp"

#include <thread>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/mcp_config/mcp_servers_document.hpp"
#include "engine/services/process_manager.hpp"

namespace tavrin::engine::services {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::stdout_reader";
}

StdoutReader::StdoutReader(StdoutReaderConfig config) : config_(std::move(config)) {}

std::shared_ptr<StdoutReader> StdoutReader::start(StdoutReaderConfig config) {
  auto reader = std::make_shared<StdoutReader>(std::move(config));
  std::thread([reader] { reader->run(); }).detach();
  return reader;
}

void StdoutReader::handle_event(const adapters::AdapterEvent& event) {
  std::lock_guard lock(event_mutex_);
  if (config_.on_event) config_.on_event(event);
}

void StdoutReader::run() {
  const std::string session = config_.session_id.to_string();
  // The launch settles the first turn before any output is applied.
  std::optional<bool> gate = config_.registered_rx.recv();
  adapters::ManagedProcess& process = *config_.process->process;
  if (gate) {
    while (true) {
      auto line = process.read_line();
      if (!line) {
        log::warn(kTarget, "stdout read failed for {}: {}", session, line.error().display());
        break;
      }
      if (!*line) break;
      if (config_.last_activity_ms) config_.last_activity_ms->store(core::now_ms());
      for (const auto& event : config_.adapter->parse_line(**line)) handle_event(event);
    }
    for (const auto& event : config_.adapter->flush_events()) handle_event(event);
    (void)process.child().wait();

    const bool retired = config_.processes->with_registry(
        [&](ProcessRegistry& registry) { return registry.retire(config_.session_id, config_.generation); });
    if (retired) {
      if (config_.cleanup_file) mcp_config::delete_mcp_spawn_config(*config_.cleanup_file);
      revoke_mcp_registrations(config_.mcp, config_.session_id);
    }
    log::info(kTarget, "agent process of {} (generation {}) ended", session, config_.generation);
  }
  {
    std::lock_guard lock(finished_mutex_);
    finished_ = true;
  }
  finished_cv_.notify_all();
}

void StdoutReader::wait_finished() {
  std::unique_lock lock(finished_mutex_);
  finished_cv_.wait(lock, [&] { return finished_; });
}

bool StdoutReader::finished() const {
  std::lock_guard lock(finished_mutex_);
  return finished_;
}

}  // namespace tavrin::engine::services
