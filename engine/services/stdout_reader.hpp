#pragma once

// The reader of a live agent's standard output. It waits until the launch
// has handed over the first turn (the first-turn gate), then passes every
// line through the adapter's parser and applies the events; when the output
// ends it retires the process's registry entry of its generation and removes
// what the launch left for the process (the per-launch MCP file, the
// session's MCP registrations).
//
// Turning adapter events into rows and front-end events is the output
// reader's own subsystem; until it lands, events go to the `on_event` hook.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/adapter_types.hpp"
#include "core/oneshot.hpp"
#include "core/uuid.hpp"
#include "engine/adapter_family.hpp"
#include "engine/services/mcp_spawn.hpp"

namespace tavrin::adapters {
class AgentAdapter;
}

namespace tavrin::engine::services {

class ProcessManager;
class SessionWriter;
struct ProcessState;

struct StdoutReaderConfig {
  core::Uuid session_id;
  std::string agent_id;
  std::shared_ptr<adapters::AgentAdapter> adapter;
  std::optional<AdapterFamily> family;
  std::shared_ptr<SessionWriter> writer;
  std::shared_ptr<ProcessState> process;
  std::uint64_t generation = 0;
  /// True once the first turn was handed over (or there is none); closed
  /// when the first turn failed, and the reader then stops at once.
  core::OneShotReceiver<bool> registered_rx;
  /// Milliseconds since the Unix epoch of the last output line.
  std::shared_ptr<std::atomic<std::int64_t>> last_activity_ms;
  /// Removed when the reader retires the process.
  std::optional<std::filesystem::path> cleanup_file;
  std::shared_ptr<ProcessManager> processes;
  McpRegistries mcp;
  /// Applies one adapter event; none: events are dropped.
  std::function<void(const adapters::AdapterEvent&)> on_event;
};

class StdoutReader : public std::enable_shared_from_this<StdoutReader> {
 public:
  /// Starts the reader on a thread of its own.
  static std::shared_ptr<StdoutReader> start(StdoutReaderConfig config);

  /// Applies one event exactly as if it had come from the agent's output.
  void handle_event(const adapters::AdapterEvent& event);

  /// Blocks until the reader has ended and retired its process.
  void wait_finished();
  /// True once the reader has ended.
  bool finished() const;

  explicit StdoutReader(StdoutReaderConfig config);

 private:
  void run();

  StdoutReaderConfig config_;
  std::mutex event_mutex_;
  mutable std::mutex finished_mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
};

}  // namespace tavrin::engine::services
