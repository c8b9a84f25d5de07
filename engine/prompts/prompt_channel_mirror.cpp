#include "engine/prompts/prompt_channel_mirror.hpp"

namespace tavrin::engine::prompts {

std::pair<std::shared_ptr<PromptChannelMirror>, core::Receiver<PromptMirrorItem>>
PromptChannelMirror::open() {
  auto [sender, receiver] = core::unbounded_channel<PromptMirrorItem>();
  return {std::make_shared<PromptChannelMirror>(std::move(sender)), std::move(receiver)};
}

bool PromptChannelMirror::enqueue(core::JsonValue row, const core::Uuid& work_item_id) {
  // The queue is unbounded, so a refused send means it is closed.
  return static_cast<bool>(queue_.try_send(PromptMirrorItem{std::move(row), work_item_id}));
}

}  // namespace tavrin::engine::prompts
