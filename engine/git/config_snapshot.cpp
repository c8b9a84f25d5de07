#include "engine/git/config_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <openssl/evp.h>

#include "core/text.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return std::nullopt;
  std::string text = buffer.str();
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<fs::path> locate_config(const fs::path& working_dir) {
  fs::path dot_git = working_dir / ".git";
  struct stat info {};
  if (::stat(dot_git.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return config_path_in_git_dir(dot_git);
    // A pointer file: "gitdir: <path>" on its first line.
    auto text = read_text(dot_git);
    if (!text) return std::nullopt;
    std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() <= 6 || !line.starts_with("gitdir:")) return std::nullopt;
    std::string_view value = core::trim(line.substr(7));
    if (value.empty()) return std::nullopt;
    return config_path_in_git_dir(working_dir / value);
  }
  auto is_regular = [](const fs::path& p) {
    struct stat s {};
    return ::stat(p.c_str(), &s) == 0 && S_ISREG(s.st_mode);
  };
  struct stat objects {};
  bool bare = is_regular(working_dir / "HEAD") && is_regular(working_dir / "config") &&
              ::stat((working_dir / "objects").c_str(), &objects) == 0 && S_ISDIR(objects.st_mode);
  if (bare) return working_dir / "config";
  return std::nullopt;
}

GitConfigSnapshot::Stat stat_snapshot(const fs::path& path, const struct stat& info) {
  GitConfigSnapshot::Stat snapshot;
  snapshot.path = path;
  snapshot.size = static_cast<std::uint64_t>(info.st_size);
  snapshot.device = static_cast<std::uint64_t>(info.st_dev);
  snapshot.inode = static_cast<std::uint64_t>(info.st_ino);
  snapshot.ctime_sec = info.st_ctim.tv_sec;
  snapshot.ctime_nsec = info.st_ctim.tv_nsec;
  if (info.st_mtim.tv_nsec >= 0 && info.st_mtim.tv_nsec < 1'000'000'000) {
    snapshot.mtime = std::pair<std::int64_t, std::int64_t>(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  }
  return snapshot;
}

}  // namespace

fs::path config_path_in_git_dir(const fs::path& git_dir) {
  if (auto text = read_text(git_dir / "commondir")) {
    std::string_view common = core::trim(*text);
    if (!common.empty()) return git_dir / common / "config";
  }
  return git_dir / "config";
}

GitConfigSnapshot snapshot_git_config(const fs::path& working_dir) {
  auto path = locate_config(working_dir);
  if (!path) return {GitConfigSnapshot::Missing{}};
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return {GitConfigSnapshot::Unreadable{}};
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kConfigDigestLimit) {
    return {stat_snapshot(*path, info)};
  }
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {stat_snapshot(*path, info)};
  // One byte more than the limit tells a file that grew while being read.
  std::string bytes(kConfigDigestLimit + 1, '\0');
  std::size_t total = 0;
  bool failed = false;
  while (total < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || total > kConfigDigestLimit) return {stat_snapshot(*path, info)};

  GitConfigSnapshot::Digest digest;
  digest.path = *path;
  digest.length = total;
  unsigned int length = 0;
  EVP_Digest(bytes.data(), total, digest.sha256.data(), &length, EVP_sha256(), nullptr);
  return {std::move(digest)};
}

}  // namespace tavrin::engine::git
