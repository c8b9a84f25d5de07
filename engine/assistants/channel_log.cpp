#include "engine/assistants/channel_log.hpp"

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"

namespace tavrin::engine::assistants {

namespace {

std::optional<ChannelClientStatus> status_of(const std::string& text) {
  if (text == "sending") return ChannelClientStatus::Sending;
  if (text == "delivered") return ChannelClientStatus::Delivered;
  if (text == "queued") return ChannelClientStatus::Queued;
  if (text == "read") return ChannelClientStatus::Read;
  return std::nullopt;
}

// An optional "+" and then only digits, within 64 bits.
std::optional<std::uint64_t> sequence_key(const std::string& key) {
  std::string_view digits = key;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::map<std::uint64_t, ChannelClientStatus> read_channel_statuses(const std::filesystem::path& folder) {
  auto text = core::read_file(folder / ".tavrin" / "channel-status.json");
  if (!text) return {};
  auto document = core::parse_json_value(*text);
  if (!document || !document->is_object()) return {};
  auto statuses = document->find("statuses");
  if (statuses == document->end() || !statuses->is_object()) return {};
  std::map<std::uint64_t, ChannelClientStatus> result;
  for (const auto& [key, value] : statuses->items()) {
    if (!value.is_string()) return {};
    auto status = status_of(value.get<std::string>());
    if (!status) return {};
    if (auto sequence = sequence_key(key)) result[*sequence] = *status;
  }
  return result;
}

}  // namespace tavrin::engine::assistants
