#include "engine/git/status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

// ---- parsing ---------------------------------------------------------------

// Splits at single spaces into at most `count` fields, the last keeping the
// rest; empty when there are fewer than `count`.
std::vector<std::string_view> split_fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> fields;
  fields.reserve(count);
  while (fields.size() + 1 < count) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) break;
    fields.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  fields.push_back(line);
  if (fields.size() < count) fields.clear();
  return fields;
}

// The counter value of one "# branch.ab" word; 0 when it does not parse.
std::uint32_t ab_count(std::string_view word, char sign) {
  while (!word.empty() && word.front() == sign) word.remove_prefix(1);
  auto value = parse_u32(word);
  return value ? *value : 0;
}

void read_ab(GitStatus& status, std::string_view value) {
  std::vector<std::string_view> words;
  std::size_t begin = 0;
  while (begin < value.size()) {
    auto cp_start = value.find_first_not_of(" \t\n\r\f\v", begin);
    if (cp_start == std::string_view::npos) break;
    auto end = value.find_first_of(" \t\n\r\f\v", cp_start);
    if (end == std::string_view::npos) end = value.size();
    words.push_back(value.substr(cp_start, end - cp_start));
    begin = end;
  }
  if (words.size() < 2) return;
  status.ahead = ab_count(words[0], '+');
  status.behind = ab_count(words[1], '-');
}

// True when `line` was a "# branch." header we know.
bool read_header(GitStatus& status, std::string_view line) {
  auto value_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
  };
  if (auto oid = value_of("# branch.oid ")) {
    std::string_view value = core::trim(*oid);
    status.head_sha =
        value.empty() || value == "(initial)" ? std::nullopt : std::optional<std::string>(value);
  } else if (auto head = value_of("# branch.head ")) {
    status.branch = *head == "(detached)" ? std::nullopt : std::optional<std::string>(*head);
  } else if (auto upstream = value_of("# branch.upstream ")) {
    status.upstream = std::string(*upstream);
  } else if (auto ab = value_of("# branch.ab ")) {
    read_ab(status, *ab);
  } else {
    return false;
  }
  return true;
}

std::string_view change_word(char c) {
  switch (c) {
    case 'A':
      return "added";
    case 'C':
      return "copied";
    case 'D':
      return "deleted";
    case 'R':
      return "renamed";
    default:
      return "modified";
  }
}

// Sets status word, flags and counters of an ordinary or rename entry.
void classify_change(GitStatus& status, GitFileStatus& file, std::string_view code) {
  file.status = "modified";
  if (code.empty()) return;
  char x = code[0];
  char y = code.size() > 1 ? code[1] : '.';
  const bool x_unchanged = x == '.' || x == '?';
  if (y == '.') {
    if (x_unchanged) return;
    file.status = change_word(x);
    file.staged = true;
    ++status.staged_count;
  } else if (x_unchanged) {
    if (y == '?') return;
    file.status = change_word(y);
    file.unstaged = true;
    ++status.modified_count;
  } else {
    file.status = change_word(x);
    file.staged = true;
    ++status.staged_count;
    if (y != '?') {
      file.unstaged = true;
      ++status.modified_count;
    }
  }
}

std::string_view conflict_kind(std::string_view code) {
  if (code == "DD") return "both_deleted";
  if (code == "AU") return "added_by_us";
  if (code == "UD") return "deleted_by_them";
  if (code == "UA") return "added_by_them";
  if (code == "DU") return "deleted_by_us";
  if (code == "AA") return "both_added";
  return "both_modified";
}

enum class Record { Other, Rename };

// Reads one line (or NUL-separated record) into `status`. In the NUL form a
// rename's original path is the next record, which the caller skips.
Record read_record(GitStatus& status, std::string_view line, bool nul_form) {
  if (line.size() < 2) return Record::Other;
  if (line.starts_with("# ")) {
    read_header(status, line);
    return Record::Other;
  }
  std::string_view kind = line.substr(0, 2);
  if (kind == "1 " || kind == "2 ") {
    const bool rename = kind == "2 ";
    auto fields = split_fields(line, rename ? 10 : 9);
    // In the NUL form a rename's original path follows even when its line is malformed.
    if (fields.empty()) return rename && nul_form ? Record::Rename : Record::Other;
    std::string_view path = fields.back();
    if (rename && !nul_form) path = path.substr(0, path.find('\t'));
    GitFileStatus file;
    file.path = std::string(path);
    classify_change(status, file, fields[1]);
    status.files.push_back(std::move(file));
    return rename && nul_form ? Record::Rename : Record::Other;
  }
  if (kind == "u ") {
    auto fields = split_fields(line, 11);
    if (fields.empty()) return Record::Other;
    GitFileStatus file;
    file.path = std::string(fields[10]);
    file.status = "conflicted";
    file.unstaged = true;
    file.conflict_kind = std::string(conflict_kind(fields[1]));
    ++status.conflict_count;
    status.files.push_back(std::move(file));
    return Record::Other;
  }
  if (kind == "? ") {
    GitFileStatus file;
    file.path = std::string(line.substr(2));
    file.status = "untracked";
    ++status.untracked_count;
    status.files.push_back(std::move(file));
  }
  return Record::Other;
}

// ---- line counts -------------------------------------------------------------

struct LineCounts {
  std::uint32_t added = 0;
  std::uint32_t deleted = 0;
};
using LineCountMap = std::unordered_map<std::string, LineCounts>;

// Reads "diff --numstat -z": "A\tD\tpath\0", or "A\tD\t\0old\0new\0" for a
// rename, keyed by the new path. Binary files ("-") are left out.
LineCountMap parse_numstat_z(std::string_view text) {
  LineCountMap map;
  auto next_field = [&]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    auto nul = text.find('\0');
    std::string_view field = text.substr(0, nul);
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
    return field;
  };
  while (auto record = next_field()) {
    auto tab1 = record->find('\t');
    if (tab1 == std::string_view::npos) continue;
    auto tab2 = record->find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    auto added = parse_u32(record->substr(0, tab1));
    auto deleted = parse_u32(record->substr(tab1 + 1, tab2 - tab1 - 1));
    std::string_view path = record->substr(tab2 + 1);
    if (path.empty()) {
      next_field();  // the old path
      auto renamed = next_field();
      if (!renamed) break;
      path = *renamed;
    }
    if (added && deleted) map[std::string(path)] = LineCounts{*added, *deleted};
  }
  return map;
}

LineCountMap numstat(const fs::path& dir, bool cached, const std::vector<std::string>& pathspecs = {}) {
  GitCommand command = read_only_git_command(dir);
  command.arg("diff");
  if (cached) command.arg("--cached");
  command.args({"--numstat", "-z"});
  if (!pathspecs.empty()) command.arg("--").args(pathspecs);
  auto output = command.output();
  if (!output || !output->success()) return {};
  return parse_numstat_z(output->out);
}

// git diffs file by file on one thread, so in a large tree the unstaged line
// counts would take twice as long as the status itself. There they are read
// by several git children at once, each for a share of the top-level entries.
constexpr std::uintmax_t kSplitIndexBytes = 256 * 1024;  // about 2,500 tracked files
constexpr std::size_t kNumstatWorkers = 8;

struct UnstagedCounts {
  LineCountMap counts;
  /// The top-level names the split covered; none when one child read the whole tree.
  std::optional<std::unordered_set<std::string>> covered;
};

std::string literal_pathspec(std::string_view path) {
  return ":(top,literal)" + std::string(path);
}

// The top-level entries of `dir` when it is the top of a large work tree.
std::vector<std::string> split_points(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(dir / ".git", error)) return {};
  auto index_size = fs::file_size(dir / ".git/index", error);
  if (error || index_size < kSplitIndexBytes) return {};
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name != ".git") names.push_back(std::move(name));
  }
  return names;
}

UnstagedCounts unstaged_line_counts(const fs::path& dir) {
  auto names = split_points(dir);
  if (names.size() < 2) return {numstat(dir, false), std::nullopt};
  std::vector<std::vector<std::string>> groups(std::min(kNumstatWorkers, names.size()));
  for (std::size_t i = 0; i < names.size(); ++i)
    groups[i % groups.size()].push_back(literal_pathspec(names[i]));
  std::vector<std::future<LineCountMap>> parts;
  for (const auto& group : groups) {
    parts.push_back(std::async(std::launch::async, [&dir, &group] { return numstat(dir, false, group); }));
  }
  UnstagedCounts result{{}, std::unordered_set<std::string>(names.begin(), names.end())};
  for (auto& part : parts) result.counts.merge(part.get());
  return result;
}

// Entries whose top-level entry was not on disk when the split was made (a
// deleted folder, say) were in no share: they are counted now.
void count_uncovered(const fs::path& dir, const std::vector<GitFileStatus>& files, UnstagedCounts& unstaged) {
  if (!unstaged.covered) return;
  std::vector<std::string> pathspecs;
  for (const GitFileStatus& file : files) {
    if (!file.unstaged || file.status == "untracked") continue;
    std::string_view top = std::string_view(file.path).substr(0, file.path.find('/'));
    if (!unstaged.covered->contains(std::string(top))) pathspecs.push_back(literal_pathspec(file.path));
  }
  if (!pathspecs.empty()) unstaged.counts.merge(numstat(dir, false, pathspecs));
}

constexpr std::uintmax_t kUntrackedFileLimit = 4 * 1024 * 1024;
constexpr std::uintmax_t kUntrackedReadBudget = 64 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kBinaryProbe = 8192;

// Line count of a text file; none for a binary or unreadable one.
std::optional<std::uint32_t> count_lines(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string buffer(kChunk, '\0');
  std::uint64_t lines = 0;
  bool first = true;
  char last = '\n';
  bool any = false;
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto n = static_cast<std::size_t>(file.gcount());
    if (n == 0) break;
    std::string_view chunk(buffer.data(), n);
    if (first && chunk.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return std::nullopt;
    first = false;
    lines += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    last = chunk.back();
    any = true;
  }
  if (file.bad()) return std::nullopt;
  if (any && last != '\n') ++lines;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, UINT32_MAX));
}

// Counts of untracked files live for the process, reused while the file's
// modification time and size are unchanged.
struct UntrackedCount {
  std::int64_t mtime_ns;
  std::uintmax_t size;
  std::optional<std::uint32_t> lines;
};

class UntrackedCountCache {
 public:
  std::optional<UntrackedCount> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void store(std::string key, UntrackedCount count) {
    std::lock_guard lock(mutex_);
    // A crude bound: the cache only saves work, so dropping it all is safe.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[std::move(key)] = count;
  }

 private:
  static constexpr std::size_t kMaxEntries = 100'000;
  std::mutex mutex_;
  std::unordered_map<std::string, UntrackedCount> entries_;
};

UntrackedCountCache& untracked_cache() {
  static UntrackedCountCache cache;
  return cache;
}

void count_untracked(const fs::path& root, std::vector<GitFileStatus>& files) {
  std::uintmax_t budget_used = 0;
  for (GitFileStatus& file : files) {
    if (file.status != "untracked" || file.additions) continue;
    fs::path path = root / file.path;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > kUntrackedFileLimit) continue;
    std::int64_t mtime_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    std::string key = root.string() + '\0' + file.path;
    std::optional<std::uint32_t> lines;
    if (auto cached = untracked_cache().find(key);
        cached && cached->mtime_ns == mtime_ns && cached->size == size) {
      lines = cached->lines;
    } else {
      if (budget_used + size > kUntrackedReadBudget) continue;
      budget_used += size;
      lines = count_lines(path);
      untracked_cache().store(std::move(key), UntrackedCount{mtime_ns, size, lines});
    }
    if (lines && *lines > 0) file.additions = *lines;
  }
}

void apply_line_counts(std::vector<GitFileStatus>& files, const LineCountMap& unstaged,
                       const LineCountMap& staged, const fs::path& root) {
  for (GitFileStatus& file : files) {
    LineCounts sum;
    for (const LineCountMap* map : {&unstaged, &staged}) {
      auto it = map->find(file.path);
      if (it == map->end()) continue;
      sum.added += it->second.added;
      sum.deleted += it->second.deleted;
    }
    if (sum.added != 0 || sum.deleted != 0) {
      file.additions = sum.added;
      file.deletions = sum.deleted;
    }
  }
  count_untracked(root, files);
}

// ---- probes ------------------------------------------------------------------

std::optional<std::string> state_in_git_dir(const fs::path& git_dir) {
  struct Marker {
    const char* entry;
    const char* state;
  };
  static constexpr Marker kMarkers[] = {
      {"MERGE_HEAD", "merging"},    {"rebase-merge", "rebasing"},
      {"rebase-apply", "rebasing"}, {"CHERRY_PICK_HEAD", "cherry-picking"},
      {"REVERT_HEAD", "reverting"}, {"BISECT_LOG", "bisecting"},
  };
  for (const Marker& marker : kMarkers) {
    std::error_code error;
    if (fs::exists(git_dir / marker.entry, error)) return std::string(marker.state);
  }
  return std::nullopt;
}

fs::path against(const fs::path& dir, std::string_view printed) {
  return printed.starts_with('/') ? fs::path(printed) : dir / printed;
}

// The git directory and top level of `dir` from one "rev-parse".
struct RepositoryPaths {
  fs::path git_dir;
  fs::path top_level;
};

std::optional<RepositoryPaths> repository_paths(const fs::path& dir) {
  auto output = git_command().current_dir(dir).args({"rev-parse", "--git-dir", "--show-toplevel"}).output();
  if (!output || !output->success()) return std::nullopt;
  std::string text = output->stdout_text();
  auto lines = trimmed_lines(text);
  if (lines.size() != 2) return std::nullopt;
  return RepositoryPaths{against(dir, lines[0]), against(dir, lines[1])};
}

}  // namespace

GitStatus parse_porcelain_v2_status(std::string_view text) {
  GitStatus status;
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    read_record(status, line, false);
    begin = end + 1;
  }
  return status;
}

GitStatus parse_porcelain_v2_status_z(std::string_view text) {
  GitStatus status;
  std::size_t begin = 0;
  bool skip_next = false;
  while (begin < text.size()) {
    auto end = text.find('\0', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view record = text.substr(begin, end - begin);
    begin = end + 1;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    skip_next = read_record(status, record, true) == Record::Rename;
  }
  return status;
}

void enrich_status_line_counts(const fs::path& dir, std::vector<GitFileStatus>& files) {
  auto unstaged = std::async(std::launch::async, [&] { return numstat(dir, false); });
  auto staged = std::async(std::launch::async, [&] { return numstat(dir, true); });
  auto paths = repository_paths(dir);
  apply_line_counts(files, unstaged.get(), staged.get(), paths ? paths->top_level : dir);
}

Result<GitStatus, GitError> compute_git_status(const fs::path& dir) {
  // The line counts and the repository paths do not depend on the status
  // output, so they are read while git computes the status.
  auto unstaged = std::async(std::launch::async, [&] { return unstaged_line_counts(dir); });
  auto staged = std::async(std::launch::async, [&] { return numstat(dir, true); });
  auto paths = std::async(std::launch::async, [&] { return repository_paths(dir); });

  auto output = read_only_git_command(dir)
                    .args({"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"})
                    .output();
  if (!output) return unexpected(GitError("git status failed: " + output.error().message));
  if (!output->success()) {
    std::string err = output->stderr_text();
    if (err.find("not a git repository") != std::string::npos) {
      GitStatus outside;
      outside.is_repo = false;
      return outside;
    }
    return unexpected(GitError("git status failed: " + err));
  }

  GitStatus status = parse_porcelain_v2_status_z(output->out);
  auto repository = paths.get();
  UnstagedCounts unstaged_counts = unstaged.get();
  count_uncovered(dir, status.files, unstaged_counts);
  apply_line_counts(status.files, unstaged_counts.counts, staged.get(),
                    repository ? repository->top_level : dir);
  status.state = repository ? state_in_git_dir(repository->git_dir) : detect_in_progress_operation(dir);
  if (status.upstream) status.upstream_sha = verify_commit_rev(dir, *status.upstream);
  return status;
}

std::optional<std::string> detect_in_progress_operation(const fs::path& dir) {
  auto output = git_command().current_dir(dir).args({"rev-parse", "--git-dir"}).output();
  if (!output || !output->success()) return std::nullopt;
  return state_in_git_dir(against(dir, core::trim(output->stdout_text())));
}

std::optional<std::string> verify_commit_rev(const fs::path& dir, std::string_view rev) {
  if (!is_safe_user_ref(rev)) return std::nullopt;
  auto output = git_command()
                    .current_dir(dir)
                    .args({"rev-parse", "--verify", "--quiet", std::string(rev) + "^{commit}"})
                    .output();
  if (!output || !output->success()) return std::nullopt;
  std::string id(core::trim(output->stdout_text()));
  if (id.empty()) return std::nullopt;
  return id;
}

bool is_working_tree_clean(const fs::path& dir) {
  auto output =
      read_only_git_command(dir).args({"status", "--porcelain", "--ignore-submodules=none"}).output();
  return output && output->success() && output->out.empty();
}

}  // namespace tavrin::engine::git
