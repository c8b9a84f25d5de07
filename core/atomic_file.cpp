#include "core/atomic_file.hpp"

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/file_lock.hpp"
#include "core/owned_fd.hpp"
#include "core/text.hpp"

namespace tavrin::core {

namespace {

// Before the umask, as for any file the engine creates.
constexpr mode_t kStateFileMode = 0666;
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr auto kLockRetryInterval = std::chrono::milliseconds(20);

// The temporary sibling: ".{name}.{pid}.{counter}.tmp", hidden from folder
// scans that skip dot-files, unique within the process by the counter.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "atomic-write";
  std::filesystem::path temp = path.parent_path();
  temp /= "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  return temp;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Makes the rename durable; a folder that cannot be synced costs durability only.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)sync_fd(fd);
  ::close(fd);
}

Result<void, IoError> write_temporary(const std::filesystem::path& temp, std::string_view bytes,
                                      mode_t mode) {
  auto open_new = [&] {
    int fd;
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int raw = open_new();
  if (raw < 0 && errno == EEXIST) {
    // A stale temporary of an earlier process with our pid: remove it, try once more.
    ::unlink(temp.c_str());
    raw = open_new();
  }
  if (raw < 0) return unexpected(IoError::from_errno("create", temp, errno));
  OwnedFd fd(raw);
  if (int err = write_fully(fd.get(), bytes)) return unexpected(IoError::from_errno("write", temp, err));
  if (int err = sync_fd(fd.get())) return unexpected(IoError::from_errno("write", temp, err));
  if (int err = fd.close()) return unexpected(IoError::from_errno("write", temp, err));
  return {};
}

}  // namespace

Result<void, IoError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options) {
  if (!path.has_filename()) {
    return unexpected(IoError::other(IoError::Kind::InvalidInput, "write", path, "path has no file name"));
  }
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return unexpected(IoError::from_errno("create", folder, ec.value()));

  const std::filesystem::path temp = temporary_sibling(path);
  auto written = write_temporary(temp, bytes, options.owner_only ? kOwnerOnlyMode : kStateFileMode);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = unexpected(IoError::rename_failed(temp, path, errno));
  }
  if (!written) {
    // Only our own temporary goes; the file at `path` was never touched.
    ::unlink(temp.c_str());
    return written;
  }
  sync_folder(folder);
  return {};
}

Result<void, IoError> write_owner_only(const std::filesystem::path& path, std::string_view bytes) {
  return atomic_write(path, bytes, AtomicWriteOptions{.owner_only = true});
}

std::filesystem::path default_lock_path(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

Result<void, IoError> atomic_write_locked(const std::filesystem::path& path, std::string_view bytes,
                                          const AtomicWriteOptions& options,
                                          const std::optional<std::filesystem::path>& lock_path,
                                          std::optional<std::chrono::milliseconds> timeout) {
  const std::filesystem::path lock_file = lock_path ? *lock_path : default_lock_path(path);
  auto lock = timeout ? FileLock::acquire_with_retry(lock_file, *timeout, kLockRetryInterval)
                      : FileLock::acquire(lock_file);
  if (!lock) return unexpected(std::move(lock).error());
  return atomic_write(path, bytes, options);
}

Result<std::string, IoError> read_file(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return unexpected(IoError::from_errno("open", path, errno));
  OwnedFd fd(raw);

  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size) + 1);
  }
  // Read to the end rather than to the size taken above: the file may grow.
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno("read", path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Result<std::optional<std::string>, IoError> read_file_if_exists(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (content) return std::optional<std::string>(std::move(*content));
  if (content.error().is_not_found()) return std::optional<std::string>();
  return unexpected(std::move(content).error());
}

std::filesystem::path corrupt_backup_path(const std::filesystem::path& path) {
  std::filesystem::path backup = path;
  backup.replace_extension("json.bak");
  return backup;
}

Result<std::filesystem::path, IoError> preserve_corrupt(const std::filesystem::path& path) {
  std::filesystem::path backup = corrupt_backup_path(path);
  // Only the newest corrupt file is kept.
  struct stat info {};
  if (::lstat(backup.c_str(), &info) == 0 && ::unlink(backup.c_str()) != 0) {
    return unexpected(IoError::from_errno("remove", backup, errno));
  }
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    return unexpected(IoError::rename_failed(path, backup, errno));
  }
  return backup;
}

}  // namespace tavrin::core
