#include "engine/git/worktrees/worktree_meta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/owned_fd.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "engine/git/repository.hpp"
#include "engine/git/runners.hpp"

namespace tavrin::engine::git::worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::worktree_meta";

// A branch named twice keeps its later entry, unlike record fields, where a
// repeated key makes the whole file unreadable.
Result<WorktreeMetaMap, core::ReadError> read_entries(const core::Node& node) {
  if (!node.is_object()) return unexpected(core::invalid_type(node, "a map"));
  WorktreeMetaMap entries;
  for (const auto& member : node.members()) {
    auto entry = core::read_node<WorktreeMetaEntry>(member.value);
    if (!entry) return unexpected(std::move(entry.error()));
    entries.insert_or_assign(member.key, std::move(*entry));
  }
  return entries;
}

core::Node write_entries(const WorktreeMetaMap& entries) {
  return core::to_node(entries);
}

// The file as the record reader and writer see it.
struct SidecarRecord {
  std::uint32_t version = 1;
  WorktreeMetaMap worktrees;

  static constexpr std::string_view record_name = "SidecarFile";
  static void fields(auto& f, auto& self) {
    f.defaulted("version", self.version);
    f.custom_defaulted("worktrees", self.worktrees, read_entries, write_entries);
  }
};

std::atomic<std::uint64_t> temp_counter{0};

fs::path meta_path(const fs::path& common_dir) {
  return common_dir / std::string(kWorktreeMetaFileName);
}

std::string errno_text(int error) {
  return core::os_error_text(error);
}

}  // namespace

Result<SidecarFile, std::string> parse_worktree_sidecar(std::string_view text) {
  if (!core::is_valid_utf8(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  auto record = core::read_json<SidecarRecord>(text);
  if (!record) return unexpected(record.error().display());
  return SidecarFile{record->version, std::move(record->worktrees)};
}

std::string format_worktree_sidecar(const SidecarFile& file) {
  return core::write_json_pretty(SidecarRecord{file.version, file.worktrees});
}

WorktreeMetaMap read_worktree_sidecar(const fs::path& common_dir) {
  auto text = core::read_file(meta_path(common_dir));
  if (!text) return {};
  auto file = parse_worktree_sidecar(*text);
  if (!file) return {};
  return std::move(file->worktrees);
}

Result<void, GitError> write_worktree_sidecar(const fs::path& common_dir, const SidecarFile& file) {
  const fs::path target = meta_path(common_dir);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return unexpected(GitError("create sidecar dir: " + errno_text(error.value())));

  const std::uint64_t counter = temp_counter.fetch_add(1);
  const fs::path temp = target.parent_path() / fmt::format("{}.{}.{}.tmp", kWorktreeMetaFileName,
                                                           static_cast<long>(::getpid()), counter);
  // Our own writer cannot fail on a map of texts and numbers; the message is
  // kept for the day the record grows something that can.
  const std::string text = format_worktree_sidecar(file);

  auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  core::OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    const int open_error = errno;
    discard_temp();
    return unexpected(GitError("open sidecar tmp: " + errno_text(open_error)));
  }
  if (int write_error = core::write_fully(fd.get(), text)) {
    discard_temp();
    return unexpected(GitError("write sidecar tmp: " + errno_text(write_error)));
  }
  while (::fsync(fd.get()) != 0) {
    if (errno == EINTR) continue;
    log::warn(kLogTarget, "failed to sync worktree sidecar tmp error={} path={}", errno_text(errno),
              temp.string());
    break;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int rename_error = errno;
    discard_temp();
    return unexpected(GitError("rename sidecar: " + errno_text(rename_error)));
  }
  return {};
}

Result<void, GitError> set_worktree_meta(const fs::path& repo_dir, std::string_view branch,
                                         std::string_view base_ref) {
  auto common_dir = git_common_dir(repo_dir);
  if (!common_dir) return unexpected(GitError("could not resolve git common dir"));
  auto mutex = repository_lock(*common_dir);
  std::lock_guard lock(*mutex);
  WorktreeMetaMap entries = read_worktree_sidecar(*common_dir);
  entries[std::string(branch)].base_ref = std::string(base_ref);
  return write_worktree_sidecar(*common_dir, SidecarFile{1, std::move(entries)});
}

Result<void, GitError> remove_worktree_meta(const fs::path& repo_dir, std::string_view branch) {
  auto common_dir = git_common_dir(repo_dir);
  if (!common_dir) return {};
  auto mutex = repository_lock(*common_dir);
  std::lock_guard lock(*mutex);
  WorktreeMetaMap entries = read_worktree_sidecar(*common_dir);
  auto entry = entries.find(std::string(branch));
  if (entry == entries.end()) return {};
  entries.erase(entry);
  return write_worktree_sidecar(*common_dir, SidecarFile{1, std::move(entries)});
}

WorktreeMetaMap read_worktree_sidecar_for_repo(const fs::path& repo_dir) {
  auto common_dir = git_common_dir(repo_dir);
  if (!common_dir) return {};
  return read_worktree_sidecar(*common_dir);
}

}  // namespace tavrin::engine::git::worktrees
