#pragma once

// Sends IDE events (agent file activity, diagnostics, ...) to the remote
// clients that watch a scope, a work item's id.

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "core/json_value.hpp"

namespace tavrin::engine::lsp {

struct IdeEvent {
  std::string kind;
  /// The work-item id the event belongs to.
  std::string scope;
  core::JsonValue payload;
};

class IdeEventPublisher {
 public:
  /// Hands each event to the remote watchers' link.
  using Deliver = std::function<void(IdeEvent)>;

  explicit IdeEventPublisher(Deliver deliver) : deliver_(std::move(deliver)) {}

  /// Sends `payload` as an IDE event of `kind` to the watchers of `scope`.
  void publish(std::string kind, std::string scope, core::JsonValue payload) const {
    if (deliver_) deliver_(IdeEvent{std::move(kind), std::move(scope), std::move(payload)});
  }

  /// Waits at most `limit` for every published event to be handed on; true
  /// when confirmed. Delivery is synchronous, so nothing is ever left over.
  bool drain(std::chrono::milliseconds /*limit*/) const { return true; }

 private:
  Deliver deliver_;
};

}  // namespace tavrin::engine::lsp
