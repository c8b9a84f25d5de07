#include "engine/plugins/prompt_chips.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tavrin::engine::plugins {

namespace {

constexpr std::string_view kSkillOpener = "<tavrin_skill ";
constexpr std::string_view kInvalidTaskChip =
    "A linked task chip has an invalid reference and was not delivered with this message.";
constexpr std::string_view kSkillWithoutId =
    "A skill chip was sent without an id and could not be delivered.";
constexpr std::string_view kPluginsUnavailable =
    "The host plugins layer is unavailable, so no skill was delivered with this message.";

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool same_reference(const LinkedTaskReference& a, const LinkedTaskReference& b) {
  return a.provider == b.provider && a.instance_id == b.instance_id && a.external_id == b.external_id &&
         normalize_container_id(a) == normalize_container_id(b);
}

// The linked-task part of the message: deliverable chips, each ending in its
// block or its notice.
std::vector<std::string> linked_task_notices(const std::vector<const core::ContextItem*>& chips) {
  std::vector<std::string> notices;
  std::vector<std::pair<LinkedTaskReference, const core::ContextItem*>> references;
  for (const core::ContextItem* chip : chips) {
    if (chip->kind != "task") continue;
    // The organisation's own board tasks are not linked tasks.
    if (chip->provider == "tavrin" || (!chip->provider && chip->task_id)) continue;
    auto reference = parse_task_chip(*chip);
    if (!reference) {
      notices.emplace_back(kInvalidTaskChip);
      continue;
    }
    const bool seen = std::any_of(references.begin(), references.end(),
                                  [&](const auto& known) { return same_reference(known.first, *reference); });
    if (!seen) references.emplace_back(std::move(*reference), chip);
  }
  if (references.size() > kMaxLinkedTasks) {
    notices.push_back(fmt::format("Only the first {} linked task chips were considered for this message.",
                                  kMaxLinkedTasks));
    references.resize(kMaxLinkedTasks);
  }
  for (const auto& [reference, chip] : references) {
    const std::string label = chip->key ? *chip->key : reference.external_id;
    notices.push_back(
        task_chip_notice(label, "provider_error", "linked tasks cannot be fetched on this host yet"));
  }
  return notices;
}

// The skill part: every chip with an id needs the plugin store's skills,
// which this host cannot read yet.
std::vector<std::string> skill_notices(const std::vector<const core::ContextItem*>& chips,
                                       std::string_view text) {
  std::vector<std::string> notices;
  if (text.starts_with(kSkillOpener)) return notices;
  std::vector<std::string> ids;
  for (const core::ContextItem* chip : chips) {
    if (chip->kind != "skill") continue;
    if (!chip->skill_id || chip->skill_id->empty()) {
      notices.emplace_back(kSkillWithoutId);
      continue;
    }
    if (std::find(ids.begin(), ids.end(), *chip->skill_id) == ids.end()) ids.push_back(*chip->skill_id);
  }
  if (!ids.empty()) notices.emplace_back(kPluginsUnavailable);
  return notices;
}

}  // namespace

std::optional<LinkedTaskReference> parse_task_chip(const core::ContextItem& chip) {
  if (chip.task_id || !chip.provider) return std::nullopt;
  LinkedTaskReference reference;
  reference.provider = std::string(core::trim(*chip.provider));
  if (reference.provider != "github" && reference.provider != "jira" && reference.provider != "linear")
    return std::nullopt;
  auto instance = trimmed_non_empty(chip.instance_id);
  auto external = trimmed_non_empty(chip.external_id);
  if (!instance || !external) return std::nullopt;
  reference.instance_id = std::move(*instance);
  reference.external_id = std::move(*external);
  if (auto it = chip.extra.find("container_id"); it != chip.extra.end()) {
    if (!it->second->is_string()) return std::nullopt;
    auto container = trimmed_non_empty(it->second->get<std::string>());
    if (!container) return std::nullopt;
    reference.container_id = std::move(container);
  }
  if (reference.provider == "github" && !reference.container_id) return std::nullopt;
  return reference;
}

std::optional<std::string> normalize_container_id(const LinkedTaskReference& reference) {
  if (!reference.container_id) return std::nullopt;
  std::string container(core::trim(*reference.container_id));
  if (reference.provider == "github") container = core::ascii_lower(container);
  return container;
}

std::string single_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\n') {
      out.push_back(' ');
    } else if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string task_chip_notice(std::string_view label, std::string_view code, std::string_view message) {
  return fmt::format("Linked task {} could not be loaded ({}): {}", single_line_text(label),
                     single_line_text(code), single_line_text(message));
}

std::vector<const core::ContextItem*> order_chips_by_offset(const std::vector<core::ContextItem>& chips) {
  std::vector<const core::ContextItem*> ordered;
  ordered.reserve(chips.size());
  for (const auto& chip : chips) ordered.push_back(&chip);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const core::ContextItem* a, const core::ContextItem* b) {
                     if (a->offset && b->offset) return *a->offset < *b->offset;
                     return a->offset.has_value() && !b->offset.has_value();
                   });
  return ordered;
}

ExpandedPrompt expand_prompt_chips(AppContext& /*ctx*/, std::string_view text,
                                   const std::optional<std::vector<core::ContextItem>>& chips) {
  ExpandedPrompt expanded;
  expanded.delivered_text = std::string(text);
  if (!chips || chips->empty()) return expanded;
  const std::vector<const core::ContextItem*> ordered = order_chips_by_offset(*chips);
  expanded.notices = linked_task_notices(ordered);
  for (auto& notice : skill_notices(ordered, text)) expanded.notices.push_back(std::move(notice));
  // No block can be delivered on this host, so nothing goes in front of the
  // user's text and its offsets stay as they are.
  return expanded;
}

}  // namespace tavrin::engine::plugins
