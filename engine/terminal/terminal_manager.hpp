#pragma once

// The host's live terminals over its checkpoint store. The pseudo-terminals
// themselves (shells, output pumps, replay buffers) come with the terminals
// subsystem, which overrides the operations below; the manager built now has
// no live terminal, so every operation on a key answers "Terminal not found:
// {id}" and opening one is not available yet. Hosts build their terminal
// operations against this interface.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "engine/terminal/terminal_ops.hpp"
#include "engine/terminal/terminal_persistence.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::terminal {

/// The manager's settings that its callers read.
struct TerminalSettings {
  /// Agents in terminals report their status through hooks.
  bool hooks_enabled = true;
};

/// The number of live terminals plus saved ones not restored yet, watched by
/// the relay loop's terminal announce.
class TerminalCountWatch : public std::enable_shared_from_this<TerminalCountWatch> {
 public:
  /// One watcher's view: the current count, and a wait for the next change.
  class Receiver {
   public:
    std::uint64_t current() const;
    /// Waits until the count differs from the last one this receiver saw;
    /// false when `limit` passed first.
    bool wait_changed(std::chrono::milliseconds limit);

   private:
    friend class TerminalCountWatch;
    explicit Receiver(std::shared_ptr<const TerminalCountWatch> watch);
    std::shared_ptr<const TerminalCountWatch> watch_;
    std::uint64_t seen_version_ = 0;
  };

  static std::shared_ptr<TerminalCountWatch> create() {
    return std::shared_ptr<TerminalCountWatch>(new TerminalCountWatch);
  }
  /// A new receiver; every receiver sees the same count.
  Receiver subscribe() const;
  /// Publishes `count`; receivers wake only when it changed.
  void publish(std::uint64_t count);

 private:
  TerminalCountWatch() = default;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t count_ = 0;
  std::uint64_t version_ = 0;
};

class TerminalManager : public std::enable_shared_from_this<TerminalManager> {
 public:
  /// A manager over the opened store, started.
  static std::shared_ptr<TerminalManager> start(std::shared_ptr<TerminalPersistence> persistence);

  explicit TerminalManager(std::shared_ptr<TerminalPersistence> persistence, TerminalSettings settings = {});
  virtual ~TerminalManager() = default;

  /// Marks the manager closing and closes every live terminal.
  Result<void, std::string> close_all() {
    closing_ = true;
    return {};
  }
  /// Set once the ordered shutdown began: nothing is opened any more.
  bool closing() const { return closing_; }
  /// The number of live terminals.
  virtual std::size_t live_count() const { return 0; }
  const std::shared_ptr<TerminalPersistence>& persistence() const { return persistence_; }
  const TerminalSettings& settings() const { return settings_; }

  /// Serialises creating, restoring and the other changes of the live table.
  std::mutex& creation_lock() { return creation_mutex_; }
  /// The published terminal count.
  const std::shared_ptr<TerminalCountWatch>& count_watch() const { return count_; }
  /// Publishes the live terminals plus the saved ones not restored yet.
  void refresh_terminal_count();

  /// True while `key` names a live terminal.
  virtual bool is_live(const TerminalKey& key) const;
  /// Opens a terminal (the caller holds the creation lock). Errors:
  /// "Terminal already exists: scope={}, id={}", "Failed to open PTY: {}",
  /// "Failed to spawn shell: {}", ...
  virtual Result<OpenedTerminal, std::string> create(TerminalCreateRequest request);
  /// Writes and flushes `bytes` to the terminal's input.
  virtual Result<void, std::string> write(const TerminalKey& key, std::string_view bytes);
  /// Resizes the pseudo-terminal and records the size for the checkpoint.
  virtual Result<void, std::string> resize(const TerminalKey& key, std::uint16_t cols, std::uint16_t rows);
  /// Removes the terminal, its checkpoint and its agent status, kills its process.
  virtual Result<void, std::string> close(const TerminalKey& key);
  /// The live and saved terminals of a scope.
  virtual Result<std::vector<TerminalListRow>, std::string> list(const TerminalScope& scope);
  /// Renames the terminal and its checkpoint.
  virtual Result<void, std::string> rename(const TerminalKey& key, std::string_view title);
  /// The replay buffer after its mode-restoring preamble, and the sequence it ends at.
  virtual Result<ReplaySnapshot, std::string> snapshot(const TerminalKey& key);
  /// The output chunks of `from`..=`to` still held.
  virtual Result<std::vector<GapFillChunk>, std::string> gap_fill(const TerminalKey& key, std::uint64_t from,
                                                                  std::uint64_t to);
  /// One row less and back, at most once a second, so full-screen programs redraw.
  virtual Result<void, std::string> wiggle_size(const TerminalKey& key);
  /// Empties the replay buffer of a live terminal or of a saved one.
  virtual Result<void, std::string> clear_buffer(const TerminalKey& key);
  /// The last output sequence number (table lock, then the terminal's own).
  virtual Result<std::uint64_t, std::string> latest_seq(const TerminalKey& key);
  /// One row per live terminal of every scope, under the table's read lock.
  virtual std::vector<TerminalProcessRow> process_rows() const { return {}; }

 protected:
  static std::string not_found(const TerminalKey& key) { return "Terminal not found: " + key.terminal_id; }

 private:
  std::shared_ptr<TerminalPersistence> persistence_;
  TerminalSettings settings_;
  std::atomic<bool> closing_{false};
  std::mutex creation_mutex_;
  std::shared_ptr<TerminalCountWatch> count_ = TerminalCountWatch::create();
};

}  // namespace tavrin::engine::terminal
