#pragma once

// Reading one file of this host for a viewer: the start of a text file as a
// preview (with its encoding, line endings and digest), or a whole file as
// Base64 data with its media type. Both block; callers on the network side
// run them on the blocking pool. Nothing is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::host {

/// The most bytes a preview reads unless its caller gives a limit.
inline constexpr std::size_t kPreviewReadLimit = 524'288;
/// The largest file a content read hands out (10 MiB).
inline constexpr std::uint64_t kContentReadLimit = 10'485'760;
/// A zero byte among this many leading bytes makes a file binary.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

/// The start of a text file.
struct FilePreview {
  std::string content;     ///< the text read; an incomplete UTF-8 sequence at a cut is dropped
  std::uint64_t size = 0;  ///< the file's size, never less than the bytes read
  bool truncated = false;
  std::string language;
  std::string encoding;        ///< "UTF-8", "UTF-8-BOM", "UTF-16 LE", "UTF-16 BE", "UTF-32 LE", "UTF-32 BE"
  std::string eol;             ///< "CRLF", "LF", or empty without a line break in the first 4,096 bytes
  std::string content_sha256;  ///< lowercase hexadecimal digest of `content`

  static constexpr std::string_view record_name = "FilePreview";
  static void fields(auto& f, auto& self) {
    f.field("content", self.content);
    f.field("size", self.size);
    f.field("truncated", self.truncated);
    f.field("language", self.language);
    f.field("encoding", self.encoding);
    f.field("eol", self.eol);
    f.field("content_sha256", self.content_sha256);
  }
  friend bool operator==(const FilePreview&, const FilePreview&) = default;
};

/// A whole file as data.
struct BinaryFileData {
  std::string data;       ///< standard Base64 with padding
  std::string mime_type;  ///< from the extension; "application/octet-stream" when unknown
  std::uint64_t size = 0;

  static constexpr std::string_view record_name = "BinaryFileData";
  static void fields(auto& f, auto& self) {
    f.field("data", self.data);
    f.field("mime_type", self.mime_type);
    f.field("size", self.size);
  }
  friend bool operator==(const BinaryFileData&, const BinaryFileData&) = default;
};

/// The first `limit` bytes (524,288 when none) of the regular file at `path`.
/// Errors: "File not found: {path}", "Path is not a file: {path}", "Failed to
/// read file metadata: {}", "Failed to open file: {}", "Failed to read file:
/// {}", "File appears to be binary".
Result<FilePreview, std::string> read_file_preview(const std::filesystem::path& path,
                                                   std::optional<std::size_t> limit = std::nullopt);

/// The whole regular file at `path`, at most 10 MiB. Errors as the preview's
/// (but for the binary one), and "File too large for preview ({:.1} MB, max 10 MB)".
Result<BinaryFileData, std::string> read_file_content(const std::filesystem::path& path);

/// The encoding a byte-order mark at the start of `bytes` names; "UTF-8" without one.
std::string_view detect_encoding(std::string_view bytes);
/// "CRLF" or "LF" for the first line feed within the first 4,096 bytes, empty without one.
std::string_view detect_eol(std::string_view bytes);

}  // namespace tavrin::engine::host
