#pragma once

// Mirrors permission and question prompts into the organisation's channels.
// The dispatcher feeds it prompt rows; the mirror's own loop takes them off
// its queue. Feeding never waits.

#include <memory>
#include <utility>

#include "core/channel.hpp"
#include "core/json_value.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::prompts {

/// One prompt row (a JSON object) and the work item it belongs to.
struct PromptMirrorItem {
  core::JsonValue row;
  core::Uuid work_item_id;
};

class PromptChannelMirror {
 public:
  /// A mirror fed through `queue`; its loop owns the receiving end.
  explicit PromptChannelMirror(core::Sender<PromptMirrorItem> queue) : queue_(std::move(queue)) {}

  /// A mirror and the receiving end of its unbounded queue.
  static std::pair<std::shared_ptr<PromptChannelMirror>, core::Receiver<PromptMirrorItem>> open();

  /// Puts a row on the queue without waiting; false (row dropped) once the
  /// mirror has stopped and its queue is closed.
  bool enqueue(core::JsonValue row, const core::Uuid& work_item_id);

 private:
  core::Sender<PromptMirrorItem> queue_;
};

}  // namespace tavrin::engine::prompts
