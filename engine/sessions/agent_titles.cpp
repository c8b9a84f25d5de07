#include "engine/sessions/agent_titles.hpp"

#include "adapters/unicode_text.hpp"
#include "core/text.hpp"

namespace tavrin::engine::sessions {

bool is_default_session_name(std::string_view name) {
  constexpr std::string_view kPrefix = "new-session-";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() < 5) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (name[i] < 'a' || name[i] > 'z') return false;
  }
  if (name[3] != '-') return false;
  name.remove_prefix(4);
  for (std::size_t at = 0; at < name.size();) {
    const adapters::CodePoint cp = adapters::decode_utf8_at(name, at);
    if (!adapters::is_decimal_digit(cp.value)) return false;
    at += cp.length;
  }
  return true;
}

bool is_pinned_name(const core::WorkItemFull& item) {
  if (item.name_source)
    return *item.name_source == core::NameSource::User || *item.name_source == core::NameSource::System;
  return !item.name.empty() && !is_default_session_name(item.name);
}

bool apply_agent_title(core::WorkItemFull& item, std::string_view title) {
  const std::string_view trimmed = core::trim(title);
  if (trimmed.empty() || is_pinned_name(item)) return false;
  if (item.name_source == core::NameSource::Agent && item.name == trimmed) return false;
  item.name = std::string(trimmed);
  item.name_source = core::NameSource::Agent;
  return true;
}

}  // namespace tavrin::engine::sessions
