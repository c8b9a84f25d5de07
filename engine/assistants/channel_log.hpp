#pragma once

// Reads of an assistant's channel log with the current delivery states laid
// over the messages. A message's state changes after its line was appended and
// lines are never rewritten, so the states live beside the log in the status
// file `.tavrin/channel-status.json` of a folder the caller names.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/core_error.hpp"
#include "core/result.hpp"
#include "core/storage/line_file.hpp"

namespace tavrin::engine::assistants {

/// The delivery state of a channel message, in declared order.
enum class ChannelClientStatus { Sending, Delivered, Queued, Read };

/// The states of `<folder>/.tavrin/channel-status.json` by message sequence.
/// Empty when the file is missing, unreadable, not that record, or names a
/// state outside the four; keys that are not a decimal number (an optional
/// leading "+", no overflow) are ignored.
std::map<std::uint64_t, ChannelClientStatus> read_channel_statuses(const std::filesystem::path& folder);

/// Sets the state of every message that has one in the status file; others
/// keep what they were read with. `Message` has `sequence` and `client_status`.
template <class Message>
void apply_channel_statuses(std::vector<Message>& messages, const std::filesystem::path& folder) {
  const auto statuses = read_channel_statuses(folder);
  if (statuses.empty()) return;
  for (Message& message : messages) {
    if (auto it = statuses.find(message.sequence); it != statuses.end()) message.client_status = it->second;
  }
}

/// One page of a channel, oldest message first.
template <class Message>
struct ChannelPage {
  std::vector<Message> messages;
  bool has_more = false;
  /// The cursor of the next older page; meaningful only when `has_more`.
  std::uint64_t next_before = 0;
};

/// A page of the channel log with the states laid over it. A missing log is
/// an empty page; a read error is the core error's text ("IO error: {}").
template <class Message, class Parse>
Result<ChannelPage<Message>, std::string> read_channel_page(const std::filesystem::path& log_path,
                                                            std::optional<std::uint64_t> before,
                                                            std::size_t limit,
                                                            const std::filesystem::path& folder,
                                                            Parse&& parse) {
  std::error_code ec;
  (void)std::filesystem::status(log_path, ec);
  if (ec || !std::filesystem::exists(log_path, ec)) return ChannelPage<Message>{};
  auto page = core::storage::read_jsonl_page<Message>(log_path, before, limit, std::forward<Parse>(parse));
  if (!page) return unexpected(core::CoreError::io(std::move(page.error())).display());
  ChannelPage<Message> result;
  result.messages = std::move(page->rows);
  result.has_more = page->next_before.has_value();
  result.next_before = page->next_before.value_or(0);
  apply_channel_statuses(result.messages, folder);
  return result;
}

/// The newest `limit` messages of the channel log with the states laid over
/// them; a missing log gives none.
template <class Message, class Parse>
Result<std::vector<Message>, std::string> read_channel_tail(const std::filesystem::path& log_path,
                                                            std::size_t limit,
                                                            const std::filesystem::path& folder,
                                                            Parse&& parse) {
  std::error_code ec;
  if (!std::filesystem::exists(log_path, ec)) return std::vector<Message>{};
  auto tail = core::storage::read_jsonl_tail<Message>(log_path, limit, std::forward<Parse>(parse));
  if (!tail) return unexpected(core::CoreError::io(std::move(tail.error())).display());
  apply_channel_statuses(*tail, folder);
  return std::move(*tail);
}

}  // namespace tavrin::engine::assistants
