#include "adapters/attachments.hpp"

#include <algorithm>

#include "adapters/unicode_text.hpp"
#include "core/text.hpp"

namespace tavrin::adapters {

namespace {

struct Insertion {
  std::size_t byte = 0;
  std::size_t sequence = 0;
  std::string text;
};

std::optional<std::string> present(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> skill_name(const core::ContextItem& item) {
  if (auto name = present(item.skill_name)) return name;
  if (auto name = present(item.name)) return name;
  return present(item.skill_id);
}

std::string task_name(const core::ContextItem& item) {
  if (item.key) return *item.key;
  if (item.task_id) return *item.task_id;
  return "task";
}

// The byte where the character at UTF-16 offset `offset` starts; the end of
// the text when the text is shorter.
std::size_t byte_position(std::string_view text, std::uint64_t offset) {
  std::uint64_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (units >= offset) return at;
    const CodePoint cp = decode_utf8_at(text, at);
    units += utf16_length(cp.value);
    at += cp.length;
  }
  return text.size();
}

std::string skill_marker(const std::string& name, const core::ContextItem& item, std::string_view form) {
  if (auto revision = present(item.revision)) return std::string(form) + name + "@" + *revision;
  return std::string(form) + name;
}

}  // namespace

std::string build_prompt_attachments(std::string_view text, const std::vector<std::string>& image_paths,
                                     const std::vector<PromptFileRef>& file_refs,
                                     const std::vector<core::ContextItem>& context_items) {
  std::vector<Insertion> insertions;
  for (std::size_t i = 0; i < file_refs.size(); ++i) {
    if (file_refs[i].offset)
      insertions.push_back({byte_position(text, *file_refs[i].offset), i, "@" + file_refs[i].path});
  }
  for (std::size_t i = 0; i < context_items.size(); ++i) {
    const auto& item = context_items[i];
    if (item.kind != "skill" || !item.offset) continue;
    auto name = skill_name(item);
    if (!name) continue;
    insertions.push_back({byte_position(text, *item.offset), file_refs.size() + i,
                          skill_marker(*name, item, "[skill: ") + "]"});
  }
  std::stable_sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) {
    return a.byte != b.byte ? a.byte < b.byte : a.sequence < b.sequence;
  });

  std::string prompt(text);
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    const bool at_end = it->byte >= prompt.size();
    const bool before_space = !at_end && core::is_unicode_white_space(decode_utf8_at(prompt, it->byte).value);
    prompt.insert(it->byte, at_end || before_space ? it->text : it->text + " ");
  }

  std::string block;
  for (const auto& path : image_paths) block += "Image file: " + path + "\n";
  for (const auto& ref : file_refs) {
    if (!ref.offset) block += "Attached file: " + ref.path + "\n";
  }
  for (const auto& item : context_items) {
    if (item.kind != "task") continue;
    if (auto title = present(item.title)) {
      block += "Task: " + task_name(item) + " - " + *title + "\n";
    } else {
      block += "Task: " + task_name(item) + "\n";
    }
  }
  for (const auto& item : context_items) {
    if (item.kind != "skill" || item.offset) continue;
    if (auto name = skill_name(item)) block += skill_marker(*name, item, "Skill: ") + "\n";
  }
  if (block.empty()) return prompt;
  block.pop_back();
  if (prompt.empty()) return block;
  return prompt + "\n\n" + block;
}

}  // namespace tavrin::adapters
