#pragma once

// The host's live terminals over its checkpoint store. Creating, restoring
// and serving terminals come with the terminals themselves; a host built now
// has a manager with no live terminal, which it starts and closes in order.

#include <atomic>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "engine/terminal/terminal_persistence.hpp"

namespace tavrin::engine::terminal {

class TerminalManager {
 public:
  /// A manager over the opened store, started.
  static std::shared_ptr<TerminalManager> start(std::shared_ptr<TerminalPersistence> persistence);

  explicit TerminalManager(std::shared_ptr<TerminalPersistence> persistence)
      : persistence_(std::move(persistence)) {}

  /// Marks the manager closing and closes every live terminal.
  Result<void, std::string> close_all() {
    closing_ = true;
    return {};
  }
  bool closing() const { return closing_; }
  /// The number of live terminals.
  std::size_t live_count() const { return 0; }
  const std::shared_ptr<TerminalPersistence>& persistence() const { return persistence_; }

 private:
  std::shared_ptr<TerminalPersistence> persistence_;
  std::atomic<bool> closing_{false};
};

inline std::shared_ptr<TerminalManager> TerminalManager::start(
    std::shared_ptr<TerminalPersistence> persistence) {
  return std::make_shared<TerminalManager>(std::move(persistence));
}

}  // namespace tavrin::engine::terminal
