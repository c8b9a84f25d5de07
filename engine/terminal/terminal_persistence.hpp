#pragma once

// The checkpoint store of a host's terminals: a folder of its own under the
// data root's `terminal-sessions`, owned by exactly one host process at a time
// through an advisory lock on its `.lock` file. Opening it is how a host
// claims its terminals; the checkpoint records themselves come with the
// terminals.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine::terminal {

class TerminalPersistence {
 public:
  /// How long `open` retries a lock that another process holds.
  static constexpr std::chrono::milliseconds kLockWait{2000};
  static constexpr std::chrono::milliseconds kLockRetry{20};

  /// Creates `<root>/terminal-sessions/<sha256 of binding>` (0700) and takes
  /// its `.lock` (0600), retrying every 20 ms for up to `lock_wait`. Fails
  /// with "Terminal persistence is already owned by another host process: {}"
  /// (the last attempt's system text) or with the system's text of a failed
  /// folder or file step.
  static Result<std::shared_ptr<TerminalPersistence>, std::string> open(
      const std::filesystem::path& root, std::string binding,
      std::chrono::milliseconds lock_wait = kLockWait);

  TerminalPersistence(const TerminalPersistence&) = delete;
  TerminalPersistence& operator=(const TerminalPersistence&) = delete;
  /// Releases the lock.
  ~TerminalPersistence();

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& binding() const { return binding_; }

  /// The lowercase hexadecimal SHA-256 of a binding.
  static std::string binding_digest(std::string_view binding);

  // The saved checkpoints and their restore states. They are held in memory
  // here; writing them to the store's folder comes with the terminals.

  /// Stores (or replaces) the checkpoint of its key.
  void put(SavedTerminal saved);
  /// Forgets the checkpoint of `key` and its restore state.
  void remove(const TerminalKey& key);
  /// The checkpoint saved under `key`, if any.
  std::optional<SavedTerminal> saved(const TerminalKey& key) const;
  /// The checkpoints of one scope, in the order they were first saved.
  std::vector<SavedTerminal> saved_in(const TerminalScope& scope) const;
  /// How many checkpoints name a terminal that `is_live` says is not live.
  std::size_t unrestored_count(const std::function<bool(const TerminalKey&)>& is_live) const;
  /// The restore state of `key` ("restoring", "failed"), if any.
  std::optional<std::string> restore_state(const TerminalKey& key) const;
  /// Sets and saves the restore state of `key`; nothing once the store is closed.
  void set_restore_state(const TerminalKey& key, std::string state);
  /// From now on no restore state is written.
  void close_states();
  bool states_closed() const;

 private:
  TerminalPersistence(std::filesystem::path dir, std::string binding, int lock_fd);
  std::filesystem::path dir_;
  std::string binding_;
  int lock_fd_ = -1;

  mutable std::mutex checkpoints_mutex_;
  std::vector<SavedTerminal> checkpoints_;
  std::vector<std::pair<TerminalKey, std::string>> restore_states_;
  bool states_closed_ = false;
};

}  // namespace tavrin::engine::terminal
