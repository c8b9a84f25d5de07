#include "engine/git/history/diff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace tavrin::engine::git::history {

namespace {

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// The start number of "-a,b" or "+c,d"; 0 when it does not parse.
std::uint32_t range_start(std::string_view range) {
  range.remove_prefix(1);
  std::uint32_t value = 0;
  for (char c : range) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Old and new start lines from "@@ -a,b +c,d @@ ...".
std::pair<std::uint32_t, std::uint32_t> hunk_starts(std::string_view header) {
  std::uint32_t old_start = 0, new_start = 0;
  bool seen_old = false;
  std::string_view rest = header.substr(2);
  while (!rest.empty()) {
    rest = rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
    auto end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    if (!seen_old && word.starts_with('-')) {
      old_start = range_start(word);
      seen_old = true;
    } else if (word.starts_with('+')) {
      new_start = range_start(word);
      break;
    }
    rest = rest.substr(end);
  }
  return {old_start, new_start};
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

std::vector<DiffHunk> parse_diff_hunks(std::string_view text) {
  std::vector<DiffHunk> hunks;
  std::uint32_t old_line = 0, new_line = 0;
  for (std::string_view line : core::split_lines(text, core::CarriageReturns::DropBeforeFeed)) {
    if (line.starts_with("@@")) {
      DiffHunk hunk;
      hunk.header = std::string(line);
      std::tie(old_line, new_line) = hunk_starts(line);
      hunks.push_back(std::move(hunk));
      continue;
    }
    if (hunks.empty() || line.empty()) continue;
    DiffLine entry;
    entry.content = std::string(line.substr(1));
    switch (line.front()) {
      case ' ':
        entry.line_type = "context";
        entry.old_line = old_line++;
        entry.new_line = new_line++;
        break;
      case '-':
        entry.line_type = "delete";
        entry.old_line = old_line++;
        break;
      case '+':
        entry.line_type = "add";
        entry.new_line = new_line++;
        break;
      default:
        continue;  // "\ No newline at end of file" and the like
    }
    hunks.back().lines.push_back(std::move(entry));
  }
  return hunks;
}

std::string unquote_c_style_path(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::string(token);
  std::string_view inner = token.substr(1, token.size() - 2);
  std::string bytes;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++i >= inner.size()) break;  // a trailing backslash is dropped
    char e = inner[i];
    switch (e) {
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = 0;
          std::size_t digits = 0;
          while (digits < 3 && i < inner.size() && inner[i] >= '0' && inner[i] <= '7') {
            value = value * 8 + static_cast<unsigned>(inner[i] - '0');
            ++i, ++digits;
          }
          --i;
          bytes += static_cast<char>(value & 0xFF);
        } else {
          bytes += e;  // \" \\ and any other escaped character
        }
    }
  }
  return core::to_utf8_lossy(bytes);
}

std::string_view language_id_for_path(std::string_view extension) {
  struct Entry {
    std::string_view extension;
    std::string_view language;
  };
  static constexpr Entry kTable[] = {
      {"bat", "bat"},
      {"cmd", "bat"},
      {"c", "c"},
      {"h", "c"},
      {"cc", "cpp"},
      {"cpp", "cpp"},
      {"cxx", "cpp"},
      {"hpp", "cpp"},
      {"cs", "csharp"},
      {"css", "css"},
      {"diff", "diff"},
      {"patch", "diff"},
      {"dockerfile", "dockerfile"},
      {"fs", "fsharp"},
      {"fsi", "fsharp"},
      {"fsx", "fsharp"},
      {"go", "go"},
      {"gql", "graphql"},
      {"graphql", "graphql"},
      {"htm", "html"},
      {"html", "html"},
      {"cfg", "ini"},
      {"ini", "ini"},
      {"properties", "ini"},
      {"gradle", "java"},
      {"groovy", "java"},
      {"java", "java"},
      {"cjs", "javascript"},
      {"js", "javascript"},
      {"jsx", "javascript"},
      {"mjs", "javascript"},
      {"json", "json"},
      {"kt", "kotlin"},
      {"kts", "kotlin"},
      {"latex", "latex"},
      {"tex", "latex"},
      {"less", "less"},
      {"lua", "lua"},
      {"makefile", "makefile"},
      {"md", "markdown"},
      {"mdx", "markdown"},
      {"mermaid", "markdown"},
      {"mmd", "markdown"},
      {"pl", "perl"},
      {"pm", "perl"},
      {"php", "php"},
      {"csv", "plaintext"},
      {"sln", "plaintext"},
      {"slnx", "plaintext"},
      {"tsv", "plaintext"},
      {"ps1", "powershell"},
      {"py", "python"},
      {"cshtml", "razor"},
      {"razor", "razor"},
      {"rb", "ruby"},
      {"rs", "rust"},
      {"scss", "scss"},
      {"bash", "shell"},
      {"sh", "shell"},
      {"zsh", "shell"},
      {"sql", "sql"},
      {"swift", "swift"},
      {"toml", "toml"},
      {"cts", "typescript"},
      {"mts", "typescript"},
      {"ts", "typescript"},
      {"tsx", "typescript"},
      {"vb", "vb"},
      {"csproj", "xml"},
      {"fsproj", "xml"},
      {"props", "xml"},
      {"svg", "xml"},
      {"targets", "xml"},
      {"xml", "xml"},
      {"yaml", "yaml"},
      {"yml", "yaml"},
  };
  std::string lower = core::ascii_lower(extension);
  for (const Entry& entry : kTable) {
    if (entry.extension == lower) return entry.language;
  }
  return "text";
}

std::optional<std::string_view> path_extension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::vector<GitFileDiff> parse_unified_diff(std::string_view text) {
  std::vector<std::vector<std::string_view>> blocks;
  for (std::string_view line : core::split_lines(text, core::CarriageReturns::DropBeforeFeed)) {
    if (line.starts_with("diff --git ")) {
      blocks.emplace_back();
    } else if (blocks.empty()) {
      continue;
    }
    blocks.back().push_back(line);
  }

  std::vector<GitFileDiff> files;
  for (const auto& block : blocks) {
    std::optional<std::string> new_path, old_path;
    for (std::string_view line : block) {
      if (line.starts_with("@@")) break;
      if (line.size() < 4) continue;
      bool is_new = line.starts_with("+++ ");
      if (!is_new && !line.starts_with("--- ")) continue;
      std::string path = unquote_c_style_path(core::trim(line.substr(4)));
      if (path == "/dev/null") continue;
      std::string_view stripped = strip_prefix(path, is_new ? "b/" : "a/");
      (is_new ? new_path : old_path) = std::string(stripped);
    }
    std::optional<std::string> path = new_path ? new_path : old_path;
    if (!path) {
      std::string_view header = block.front();
      auto b = header.find(" b/");
      if (b == std::string_view::npos) continue;
      path = std::string(header.substr(b + 3));
    }
    std::string block_text = join_lines(block);
    GitFileDiff diff;
    diff.path = std::move(*path);
    if (block_text.find("new file mode") != std::string::npos) {
      diff.status = DiffFileStatus::Added;
    } else if (block_text.find("deleted file mode") != std::string::npos) {
      diff.status = DiffFileStatus::Deleted;
    }
    diff.language = std::string(language_id_for_path(path_extension(diff.path).value_or("")));
    diff.hunks = parse_diff_hunks(block_text);
    files.push_back(std::move(diff));
  }
  return files;
}

std::vector<NameStatusEntry> parse_name_status(std::string_view text) {
  std::vector<NameStatusEntry> entries;
  for (std::string_view raw : core::split_lines(text, core::CarriageReturns::DropBeforeFeed)) {
    std::string_view line = core::trim(raw);
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    while (fields.size() < 2) {
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    if (fields.size() < 2) continue;
    NameStatusEntry entry;
    if (fields[0].starts_with('R')) {
      entry.old_path = std::string(fields[1]);
      entry.path = fields.size() > 2 ? std::string(fields[2]) : std::string();
    } else {
      entry.path = std::string(fields[1]);
      if (fields[0].starts_with('A')) entry.status = DiffFileStatus::Added;
      if (fields[0].starts_with('D')) entry.status = DiffFileStatus::Deleted;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<NameStatusEntry> parse_name_status_z(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    auto nul = text.find('\0');
    fields.push_back(text.substr(0, nul));
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  std::vector<NameStatusEntry> entries;
  for (std::size_t i = 0; i + 1 < fields.size();) {
    std::string_view status = fields[i];
    bool two_paths = status.starts_with('R') || status.starts_with('C');
    if (two_paths && i + 2 >= fields.size()) break;
    NameStatusEntry entry;
    if (status.starts_with('R')) {
      entry.old_path = std::string(fields[i + 1]);
      entry.path = std::string(fields[i + 2]);
    } else {
      entry.path = std::string(fields[i + 1]);
      if (status.starts_with('A')) entry.status = DiffFileStatus::Added;
      if (status.starts_with('D')) entry.status = DiffFileStatus::Deleted;
    }
    entries.push_back(std::move(entry));
    i += two_paths ? 3 : 2;
  }
  return entries;
}

std::vector<std::string_view> split_diff_hunks(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find('\n', begin);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(begin, next - begin);
    if (line.size() > 1 && line.starts_with("@@")) starts.push_back(begin);
    begin = next;
  }
  std::vector<std::string_view> hunks;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    hunks.push_back(text.substr(starts[i], end - starts[i]));
  }
  return hunks;
}

bool file_looks_binary(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  return std::find(buffer, buffer + n, '\0') != buffer + n;
}

}  // namespace tavrin::engine::git::history
