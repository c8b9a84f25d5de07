#pragma once

// The error of a file-system step, shared by every unit that touches files.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::core {

/// A failed file-system step: what was being done, on which path, and why.
///
/// The display text reads "<what> <path>: <reason>", for example
/// "open /data/forge-tokens.json: No such file or directory (os error 2)",
/// or "rename <from> to <to>: <reason>" for a rename.
struct IoError {
  enum class Kind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    IsADirectory,
    NotADirectory,
    InvalidInput,
    WouldBlock,
    TimedOut,
    UnexpectedEof,
    StorageFull,
    ReadOnlyFilesystem,
    Other,
  };

  Kind kind = Kind::Other;
  std::string what;            ///< the step that failed: "open", "read", "rename", "lock", ...
  std::filesystem::path path;  ///< the path the step worked on
  std::filesystem::path to;    ///< the destination of a rename; empty otherwise
  int os_error = 0;            ///< the system's error number; 0 when the error is our own
  std::string reason;          ///< "No such file or directory (os error 2)", or our own text
  std::string message;         ///< the display text

  /// An error reported by the system through `errno`.
  static IoError from_errno(std::string what, std::filesystem::path path, int error_number);
  /// A failed rename of `from` to `to`.
  static IoError rename_failed(std::filesystem::path from, std::filesystem::path to, int error_number);
  /// An error of our own (no system error number), e.g. a time-out or a short read.
  static IoError other(Kind kind, std::string what, std::filesystem::path path, std::string reason);
  /// A file that ended before the bytes it was expected to hold.
  static IoError unexpected_eof(std::string what, std::filesystem::path path);

  /// snake_case wire code of the kind ("not_found", "timed_out", ...; "io_error" for others).
  std::string_view code() const;
  const std::string& display() const { return message; }
  bool is_not_found() const { return kind == Kind::NotFound; }
};

/// The system's description of an error number followed by its number:
/// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

/// Writes all of `bytes` to `fd`, resuming after short writes and EINTR; 0 on
/// success, otherwise the error number.
int write_fully(int fd, std::string_view bytes);

/// The kind an error number belongs to.
IoError::Kind io_error_kind(int error_number);

}  // namespace tavrin::core
