#include "core/io_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrin::core {

namespace {

std::string compose(const IoError& e) {
  std::string text = e.what;
  if (!e.path.empty()) {
    if (!text.empty()) text += ' ';
    text += e.path.string();
  }
  if (!e.to.empty()) {
    text += " to ";
    text += e.to.string();
  }
  if (!text.empty()) text += ": ";
  text += e.reason;
  return text;
}

}  // namespace

std::string os_error_text(int error_number) {
  // strerrordesc_np, unlike strerror, is thread-safe and never localised.
  const char* description = ::strerrordesc_np(error_number);
  std::string text = description ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

IoError::Kind io_error_kind(int error_number) {
  switch (error_number) {
    case ENOENT:
      return IoError::Kind::NotFound;
    case EACCES:
    case EPERM:
      return IoError::Kind::PermissionDenied;
    case EEXIST:
      return IoError::Kind::AlreadyExists;
    case EISDIR:
      return IoError::Kind::IsADirectory;
    case ENOTDIR:
      return IoError::Kind::NotADirectory;
    case EINVAL:
    case ENAMETOOLONG:
      return IoError::Kind::InvalidInput;
    case EWOULDBLOCK:
      return IoError::Kind::WouldBlock;
    case ETIMEDOUT:
      return IoError::Kind::TimedOut;
    case ENOSPC:
    case EDQUOT:
      return IoError::Kind::StorageFull;
    case EROFS:
      return IoError::Kind::ReadOnlyFilesystem;
    default:
      return IoError::Kind::Other;
  }
}

IoError IoError::from_errno(std::string what, std::filesystem::path path, int error_number) {
  IoError e;
  e.kind = io_error_kind(error_number);
  e.what = std::move(what);
  e.path = std::move(path);
  e.os_error = error_number;
  e.reason = os_error_text(error_number);
  e.message = compose(e);
  return e;
}

IoError IoError::rename_failed(std::filesystem::path from, std::filesystem::path to, int error_number) {
  IoError e;
  e.kind = io_error_kind(error_number);
  e.what = "rename";
  e.path = std::move(from);
  e.to = std::move(to);
  e.os_error = error_number;
  e.reason = os_error_text(error_number);
  e.message = compose(e);
  return e;
}

IoError IoError::other(Kind kind, std::string what, std::filesystem::path path, std::string reason) {
  IoError e;
  e.kind = kind;
  e.what = std::move(what);
  e.path = std::move(path);
  e.reason = std::move(reason);
  e.message = compose(e);
  return e;
}

IoError IoError::unexpected_eof(std::string what, std::filesystem::path path) {
  return other(Kind::UnexpectedEof, std::move(what), std::move(path), "failed to fill whole buffer");
}

std::string_view IoError::code() const {
  switch (kind) {
    case Kind::NotFound:
      return "not_found";
    case Kind::PermissionDenied:
      return "permission_denied";
    case Kind::AlreadyExists:
      return "already_exists";
    case Kind::IsADirectory:
      return "is_a_directory";
    case Kind::NotADirectory:
      return "not_a_directory";
    case Kind::InvalidInput:
      return "invalid_input";
    case Kind::WouldBlock:
      return "would_block";
    case Kind::TimedOut:
      return "timed_out";
    case Kind::UnexpectedEof:
      return "unexpected_eof";
    case Kind::StorageFull:
      return "storage_full";
    case Kind::ReadOnlyFilesystem:
      return "read_only_filesystem";
    case Kind::Other:
      break;
  }
  return "io_error";
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tavrin::core
