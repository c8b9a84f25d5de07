#include "engine/git/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/validation.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_watcher";

constexpr std::array<std::string_view, 13> kIgnoredDirectories = {
    "dist",   ".tox",        "venv",        "build",       ".next",        ".venv",        "target",
    ".cache", "__pycache__", ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache"};

bool is_ignored_directory(std::string_view name) {
  return std::find(kIgnoredDirectories.begin(), kIgnoredDirectories.end(), name) != kIgnoredDirectories.end();
}

bool is_ignored_file_name(std::string_view name) {
  if (name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini") return true;
  if (name.ends_with('~') || name.ends_with(".swp") || name.ends_with(".swo")) return true;
  if (name.starts_with('#')) return true;
  return name.size() >= 2 && name.starts_with("~$");
}

// The components of `path` below `base`, or none when it does not lie there.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& base) {
  if (!git::path_is_within(path, base)) return std::nullopt;
  std::vector<std::string> parts;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end() && p != path.end(); ++b) {
    if (b->empty()) break;
    ++p;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) parts.push_back(p->string());
  }
  return parts;
}

GitPathClass classify_below_git_dir(const std::vector<std::string>& rest) {
  if (rest.empty() || !core::is_valid_utf8(rest.front())) return GitPathClass::StateEntry;
  return classify_git_dir_entry(rest.front());
}

}  // namespace

GitPathClass classify_git_dir_entry(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kState = {
      "HEAD",        "index",      "MERGE_HEAD",   "CHERRY_PICK_HEAD", "REVERT_HEAD",
      "REBASE_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply"};
  if (std::find(kState.begin(), kState.end(), name) != kState.end()) return GitPathClass::StateEntry;
  if (name == "refs" || name == "packed-refs" || name == "reftable") return GitPathClass::RefEntry;
  return GitPathClass::NotRelevant;
}

GitPathClass classify_watched_path(const fs::path& path, const fs::path& working_dir,
                                   const std::optional<GitDirectoryPair>& pair) {
  if (pair) {
    if (auto rest = components_below(path, pair->git_dir)) return classify_below_git_dir(*rest);
    if (auto rest = components_below(path, pair->common_dir)) return classify_below_git_dir(*rest);
  }
  // Only what lies below the working directory is judged by the ignore lists:
  // the folders above it are the user's business.
  std::vector<std::string> parts;
  if (auto below = components_below(path, working_dir)) {
    parts = std::move(*below);
  } else {
    for (const fs::path& part : path.relative_path()) parts.push_back(part.string());
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name.size() < 4 || name.size() > 13 || !core::is_valid_utf8(name)) continue;
    if (name == ".git") {
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      return classify_below_git_dir(rest);
    }
    if (is_ignored_directory(name)) return GitPathClass::NotRelevant;
  }
  if (!parts.empty() && core::is_valid_utf8(parts.back()) && is_ignored_file_name(parts.back())) {
    return GitPathClass::NotRelevant;
  }
  return GitPathClass::WorkingTree;
}

// ---- recursive inotify watches ---------------------------------------------------

namespace {

constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

// One inotify instance watching whole trees. Directories whose every event
// would be dropped are not descended into, which keeps the number of watches
// down in trees with large build or dependency folders.
class TreeWatch {
 public:
  using Descend = std::function<bool(const fs::path& dir)>;

  TreeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~TreeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  int fd() const { return fd_; }

  /// Watches `root` and every directory below it that `descend` accepts. The
  /// error is the system's text for `root` itself; failures below are skipped.
  Result<void, std::string> add_tree(const fs::path& root, Descend descend) {
    int wd = ::inotify_add_watch(fd_, root.c_str(), kEventMask | IN_ONLYDIR);
    if (wd < 0) return unexpected(core::os_error_text(errno));
    dirs_[wd] = root;
    trees_.push_back(Tree{root, descend});
    add_below(root, descend);
    return {};
  }

  /// Appends the paths of every queued event; `overflowed` is set when the
  /// kernel dropped events. The error is the system's text of a failed read.
  Result<void, std::string> read(std::vector<fs::path>& paths, bool& overflowed) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return {};
        return unexpected(core::os_error_text(errno));
      }
      if (n == 0) return {};
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          overflowed = true;
          continue;
        }
        auto dir = dirs_.find(event->wd);
        if (dir == dirs_.end()) continue;
        if (event->mask & IN_IGNORED) {
          dirs_.erase(dir);
          continue;
        }
        fs::path path = event->len > 0 ? dir->second / event->name : dir->second;
        paths.push_back(path);
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR))
          watch_new_directory(path, paths);
      }
    }
  }

 private:
  struct Tree {
    fs::path root;
    Descend descend;
  };

  // Watches the directories below `dir`; with `found`, also reports every
  // entry met, since what a new directory got before its watch was added
  // raised no event of its own.
  void add_below(const fs::path& dir, const Descend& descend, std::vector<fs::path>* found = nullptr) {
    std::error_code error;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& child = it->path();
      if (found) found->push_back(child);
      std::error_code type_error;
      if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
      if (!descend(child)) continue;
      int wd = ::inotify_add_watch(fd_, child.c_str(), kEventMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) continue;
      dirs_[wd] = child;
      add_below(child, descend, found);
    }
  }

  // A directory created or moved in: watch it (and what it already holds) with
  // the rules of the tree it joined.
  void watch_new_directory(const fs::path& path, std::vector<fs::path>& found) {
    for (const Tree& tree : trees_) {
      if (!git::path_is_within(path, tree.root) || !tree.descend(path)) continue;
      int wd = ::inotify_add_watch(fd_, path.c_str(), kEventMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) return;
      dirs_[wd] = path;
      add_below(path, tree.descend, &found);
      return;
    }
  }

  int fd_;
  std::unordered_map<int, fs::path> dirs_;
  std::vector<Tree> trees_;
};

// ---- the git directory probe -------------------------------------------------------

std::optional<fs::path> resolve_probe_path(const fs::path& working_dir, std::string_view line) {
  fs::path joined = line.starts_with('/') ? fs::path(line) : working_dir / line;
  std::error_code error;
  fs::path canonical = fs::canonical(joined, error);
  if (error) {
    log::debug(kLogTarget, "git_watcher: Git directory {} is unavailable: {}", joined.string(),
               core::os_error_text(error.value()));
    return std::nullopt;
  }
  if (!fs::is_directory(canonical, error)) {
    log::debug(kLogTarget, "git_watcher: Git path {} is not a directory", canonical.string());
    return std::nullopt;
  }
  return canonical;
}

std::optional<GitDirectoryPair> probe_git_directories(const fs::path& working_dir) {
  auto output = git::git_command()
                    .current_dir(working_dir)
                    .args({"rev-parse", "--git-dir", "--git-common-dir"})
                    .output();
  if (!output) {
    log::debug(kLogTarget, "git_watcher: could not resolve Git directories for {}: {}", working_dir.string(),
               output.error().message);
    return std::nullopt;
  }
  if (!output->success()) {
    log::debug(kLogTarget, "git_watcher: Git directory probe failed for {}: {}", working_dir.string(),
               core::trim(output->stderr_text()));
    return std::nullopt;
  }
  if (auto bad = core::first_invalid_utf8(output->out); bad != output->out.size()) {
    log::debug(kLogTarget, "git_watcher: Git directories for {} were not UTF-8: invalid utf-8 sequence at {}",
               working_dir.string(), bad);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::string_view text = output->out;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(core::trim(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  bool well_shaped =
      lines.size() >= 2 && !lines[0].empty() && !lines[1].empty() &&
      std::all_of(lines.begin() + 2, lines.end(), [](const std::string& l) { return l.empty(); });
  if (!well_shaped) {
    log::debug(kLogTarget, "git_watcher: Git directory probe returned an unexpected shape for {}",
               working_dir.string());
    return std::nullopt;
  }
  auto git_dir = resolve_probe_path(working_dir, lines[0]);
  if (!git_dir) return std::nullopt;
  auto common_dir = resolve_probe_path(working_dir, lines[1]);
  if (!common_dir) return std::nullopt;
  return GitDirectoryPair{*git_dir, *common_dir};
}

// True when `dir`, below git directory `base`, may hold relevant entries.
bool git_dir_subtree_relevant(const fs::path& dir, const fs::path& base) {
  auto rest = components_below(dir, base);
  return rest && classify_below_git_dir(*rest) != GitPathClass::NotRelevant;
}

// ---- the watcher thread ----------------------------------------------------------------

struct Batch {
  GitRefreshBatch batch;
  std::unordered_set<std::string> seen;

  bool empty() const { return batch.paths.empty() && !batch.overflowed && !batch.refs_changed; }
  void record(const fs::path& path) {
    if (batch.overflowed) return;
    if (seen.contains(path.lexically_normal().string())) return;
    if (batch.paths.size() < GitWatcher::kMaxBatchPaths) {
      seen.insert(path.lexically_normal().string());
      batch.paths.push_back(path);
    } else {
      batch.overflowed = true;
    }
  }
  GitRefreshBatch take() {
    seen.clear();
    return std::exchange(batch, GitRefreshBatch{});
  }
};

}  // namespace

struct GitWatcher::State {
  fs::path working_dir;
  std::optional<GitDirectoryPair> pair;
  std::chrono::milliseconds debounce{600};
  TreeWatch watch;
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  core::Sender<GitRefreshBatch> sender;
  core::Receiver<GitRefreshBatch> receiver;
  std::thread thread;

  ~State() {
    std::uint64_t one = 1;
    if (stop_fd >= 0) (void)::write(stop_fd, &one, sizeof one);
    // A watcher held at a full channel's send gets its batch back at once.
    receiver.close();
    if (thread.joinable()) thread.join();
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void run();
};

void GitWatcher::State::run() {
  Batch pending;
  auto last_relevant = Clock::now();
  std::vector<fs::path> paths;
  for (;;) {
    pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(kPollPeriod.count()));
    if (n > 0 && fds[1].revents != 0) {
      log::info(kLogTarget, "git_watcher: notify channel disconnected, stopping");
      return;
    }
    if (n > 0 && fds[0].revents != 0) {
      paths.clear();
      bool overflowed = false;
      if (auto read = watch.read(paths, overflowed); !read) {
        log::warn(kLogTarget, "Git file watcher error: {}", read.error());
      }
      bool relevant = false;
      for (const fs::path& path : paths) {
        GitPathClass kind = classify_watched_path(path, working_dir, pair);
        if (kind == GitPathClass::NotRelevant) continue;
        if (kind == GitPathClass::RefEntry) pending.batch.refs_changed = true;
        relevant = true;
        pending.record(path);
      }
      // The kernel dropped events: whatever they were, a refresh is due.
      if (overflowed) {
        pending.batch.overflowed = true;
        relevant = true;
      }
      if (relevant) last_relevant = Clock::now();
    }
    if (!pending.empty() && Clock::now() - last_relevant >= debounce) {
      log::debug(kLogTarget, "git_watcher: debounce fired, signaling git status refresh");
      if (!sender.send(pending.take())) return;
    }
  }
}

Result<GitWatcher, git::GitError> GitWatcher::start(const fs::path& working_dir, std::uint64_t debounce_ms) {
  auto state = std::make_unique<State>();
  state->working_dir = working_dir;
  state->debounce = std::chrono::milliseconds(debounce_ms);
  if (state->watch.fd() < 0 || state->stop_fd < 0) {
    return unexpected(git::GitError("Failed to create git file watcher: " + core::os_error_text(errno)));
  }
  auto [sender, receiver] = core::channel<GitRefreshBatch>(kChannelCapacity);
  state->sender = std::move(sender);
  state->receiver = std::move(receiver);

  auto working_tree_descend = [working_dir](const fs::path& dir) {
    auto rest = components_below(dir, working_dir);
    if (!rest) return true;
    for (std::size_t i = 0; i < rest->size(); ++i) {
      const std::string& name = (*rest)[i];
      if (name == ".git") {
        std::vector<std::string> below(rest->begin() + static_cast<std::ptrdiff_t>(i) + 1, rest->end());
        return classify_below_git_dir(below) != GitPathClass::NotRelevant;
      }
      if (is_ignored_directory(name)) return false;
    }
    return true;
  };
  if (auto watched = state->watch.add_tree(working_dir, working_tree_descend); !watched) {
    return unexpected(git::GitError("Failed to watch working directory: " + watched.error()));
  }

  if (auto pair = probe_git_directories(working_dir)) {
    std::error_code error;
    fs::path canonical_dir = fs::canonical(working_dir, error);
    bool inside = !error && canonical_dir == pair->common_dir;
    fs::path dot_git = fs::canonical(working_dir / ".git", error);
    inside = inside || (!error && dot_git == pair->common_dir);
    if (!inside) {
      const GitDirectoryPair dirs = *pair;
      auto common_descend = [dirs](const fs::path& dir) {
        // Down to our own git directory, and into whatever may hold state or refs.
        return git::path_is_within(dirs.git_dir, dir) ||
               (git::path_is_within(dir, dirs.git_dir) ? git_dir_subtree_relevant(dir, dirs.git_dir)
                                                       : git_dir_subtree_relevant(dir, dirs.common_dir));
      };
      if (auto watched = state->watch.add_tree(pair->common_dir, common_descend); watched) {
        log::debug(kLogTarget, "git_watcher: also watching common Git directory {}",
                   pair->common_dir.string());
        state->pair = std::move(pair);
      } else {
        log::debug(kLogTarget, "git_watcher: could not watch common Git directory {}: {}",
                   pair->common_dir.string(), watched.error());
      }
    }
  }

  State* raw = state.get();
  state->thread = std::thread([raw] {
    raw->run();
    // The end of the channel tells the owner the watcher has stopped.
    raw->sender = core::Sender<GitRefreshBatch>();
  });
  return GitWatcher(std::move(state));
}

GitWatcher::GitWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
GitWatcher::GitWatcher(GitWatcher&&) noexcept = default;
GitWatcher& GitWatcher::operator=(GitWatcher&&) noexcept = default;
GitWatcher::~GitWatcher() = default;

core::Receiver<GitRefreshBatch>& GitWatcher::batches() {
  return state_->receiver;
}

const std::optional<GitDirectoryPair>& GitWatcher::git_directories() const {
  return state_->pair;
}

}  // namespace tavrin::engine::git
