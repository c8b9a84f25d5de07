#include "engine/git/history/commit_log.hpp"

#include "core/text.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git::history {

namespace {

constexpr char kUnit = '\x1f';
constexpr char kRecord = '\x1e';

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// Non-blank lines, a trailing carriage return removed.
std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!core::trim(line).empty()) lines.push_back(line);
  }
  return lines;
}

std::optional<std::uint32_t> count_of(std::string_view text) {
  auto value = parse_u32(text);
  return value ? std::optional<std::uint32_t>(*value) : std::nullopt;
}

std::vector<std::string_view> nul_fields(std::string_view text) {
  std::vector<std::string_view> fields = split(text, '\0');
  if (!fields.empty() && fields.back().empty()) fields.pop_back();
  return fields;
}

}  // namespace

std::optional<GitCommit> parse_log_record(std::string_view entry) {
  while (!entry.empty() && (entry.front() == '\r' || entry.front() == '\n')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == '\r' || entry.back() == '\n')) entry.remove_suffix(1);
  if (entry.empty()) return std::nullopt;

  std::string_view fields[9];
  for (int i = 0; i < 9 && !entry.empty(); ++i) {
    auto at = i < 8 ? entry.find(kUnit) : std::string_view::npos;
    fields[i] = entry.substr(0, at);
    entry = at == std::string_view::npos ? std::string_view() : entry.substr(at + 1);
  }
  if (fields[0].empty()) return std::nullopt;

  GitCommit commit;
  commit.hash = std::string(fields[0]);
  commit.short_hash = std::string(fields[1]);
  commit.author_name = std::string(fields[2]);
  commit.author_email = std::string(fields[3]);
  commit.timestamp = std::string(fields[4]);
  for (std::string_view parent : split(fields[5], ' ')) {
    parent = core::trim(parent);
    if (!parent.empty()) commit.parents.emplace_back(parent);
  }
  std::string_view decorations = fields[6];
  while (!decorations.empty()) {
    auto at = decorations.find(", ");
    std::string_view ref = core::trim(decorations.substr(0, at));
    if (!ref.empty()) commit.refs.emplace_back(ref);
    decorations = at == std::string_view::npos ? std::string_view() : decorations.substr(at + 2);
  }
  commit.subject = std::string(fields[7]);
  commit.body = std::string(fields[8]);
  return commit;
}

std::vector<GitCommit> parse_log_output(std::string_view text) {
  std::vector<GitCommit> commits;
  for (std::string_view entry : split(text, kRecord)) {
    if (auto commit = parse_log_record(entry)) commits.push_back(std::move(*commit));
  }
  return commits;
}

std::vector<NumstatEntry> parse_numstat(std::string_view text) {
  std::vector<NumstatEntry> entries;
  for (std::string_view line : content_lines(text)) {
    auto tab1 = line.find('\t');
    auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    NumstatEntry entry;
    entry.additions = count_of(line.substr(0, tab1));
    if (tab1 != std::string_view::npos) entry.deletions = count_of(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::string_view path = tab2 == std::string_view::npos ? std::string_view() : line.substr(tab2 + 1);
    if (auto tab = path.find('\t'); tab != std::string_view::npos) {
      entry.old_path = std::string(path.substr(0, tab));
      path = path.substr(tab + 1);
    }
    entry.path = std::string(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<NumstatEntry> parse_numstat_z(std::string_view text) {
  auto fields = nul_fields(text);
  std::vector<NumstatEntry> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view record = fields[i];
    if (core::trim(record).empty()) continue;
    auto tab1 = record.find('\t');
    auto tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    NumstatEntry entry;
    entry.additions = count_of(record.substr(0, tab1));
    entry.deletions = count_of(record.substr(tab1 + 1, tab2 - tab1 - 1));
    std::string_view path = record.substr(tab2 + 1);
    if (path.empty()) {
      if (i + 2 >= fields.size()) break;
      entry.old_path = std::string(fields[i + 1]);
      path = fields[i + 2];
      i += 2;
    }
    entry.path = std::string(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CommitNameStatusEntry> parse_commit_name_status(std::string_view text) {
  std::vector<CommitNameStatusEntry> entries;
  for (std::string_view line : content_lines(text)) {
    auto tab = line.find('\t');
    std::string_view status = line.substr(0, tab);
    std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    CommitNameStatusEntry entry;
    entry.status = status.empty() ? std::string() : std::string(status.substr(0, 1));
    if (auto second = rest.find('\t'); second != std::string_view::npos) {
      entry.old_path = std::string(rest.substr(0, second));
      std::string_view path = rest.substr(second + 1);
      entry.path = std::string(path.substr(0, path.find('\t')));
    } else {
      entry.path = std::string(rest);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CommitNameStatusEntry> parse_commit_name_status_z(std::string_view text) {
  auto fields = nul_fields(text);
  std::vector<CommitNameStatusEntry> entries;
  for (std::size_t i = 0; i + 1 < fields.size();) {
    std::string_view status = fields[i];
    bool two_paths = status.starts_with('R') || status.starts_with('C');
    if (two_paths && i + 2 >= fields.size()) break;
    CommitNameStatusEntry entry;
    entry.status = status.empty() ? std::string() : std::string(status.substr(0, 1));
    if (two_paths) {
      entry.old_path = std::string(fields[i + 1]);
      entry.path = std::string(fields[i + 2]);
    } else {
      entry.path = std::string(fields[i + 1]);
    }
    entries.push_back(std::move(entry));
    i += two_paths ? 3 : 2;
  }
  return entries;
}

}  // namespace tavrin::engine::git::history
