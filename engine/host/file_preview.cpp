#include "engine/host/file_preview.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/git/history/diff.hpp"
#include "engine/git/media_types.hpp"

namespace tavrin::engine::host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEolProbeBytes = 4096;

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string language_of(const fs::path& path) {
  const auto extension = git::history::path_extension(path.filename().string());
  return std::string(git::history::language_id_for_path(extension.value_or("")));
}

std::string extension_of(const fs::path& path) {
  return std::string(git::history::path_extension(path.filename().string()).value_or(""));
}

// The regular file at `path` and its size, opened for reading.
struct OpenFile {
  std::ifstream stream;
  std::uint64_t size = 0;
};

Result<OpenFile, std::string> open_regular_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
      return unexpected("File not found: " + path.string());
    return unexpected("Failed to read file metadata: " + core::os_error_text(error.value()));
  }
  if (!fs::is_regular_file(status)) return unexpected("Path is not a file: " + path.string());
  OpenFile file;
  file.size = fs::file_size(path, error);
  if (error) return unexpected("Failed to read file metadata: " + core::os_error_text(error.value()));
  errno = 0;
  file.stream.open(path, std::ios::binary);
  if (!file.stream) {
    const int failure = errno;
    if (failure == ENOENT) return unexpected("File not found: " + path.string());
    return unexpected("Failed to open file: " + core::os_error_text(failure));
  }
  return file;
}

Result<std::string, std::string> read_up_to(std::ifstream& stream, std::size_t limit) {
  std::string bytes(limit, '\0');
  errno = 0;
  stream.read(bytes.data(), static_cast<std::streamsize>(limit));
  if (stream.bad()) return unexpected("Failed to read file: " + core::os_error_text(errno));
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return bytes;
}

// The length of `bytes` without a UTF-8 sequence that the cut left incomplete.
std::size_t without_incomplete_tail(std::string_view bytes) {
  std::size_t start = bytes.size();
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[start - 1]);
    if ((byte & 0xC0) != 0x80) {
      --start;
      std::size_t needed = 1;
      if ((byte & 0xE0) == 0xC0) {
        needed = 2;
      } else if ((byte & 0xF0) == 0xE0) {
        needed = 3;
      } else if ((byte & 0xF8) == 0xF0) {
        needed = 4;
      }
      return bytes.size() - start < needed ? start : bytes.size();
    }
    --start;
  }
  return bytes.size();
}

std::string megabytes(std::uint64_t size) {
  return fmt::format("{:.1f}", static_cast<double>(size) / 1'048'576.0);
}

}  // namespace

std::string_view detect_encoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return "UTF-8-BOM";
  if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) return "UTF-32 LE";
  if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) return "UTF-32 BE";
  if (bytes.starts_with("\xFF\xFE")) return "UTF-16 LE";
  if (bytes.starts_with("\xFE\xFF")) return "UTF-16 BE";
  return "UTF-8";
}

std::string_view detect_eol(std::string_view bytes) {
  const auto probe = bytes.substr(0, kEolProbeBytes);
  const auto feed = probe.find('\n');
  if (feed == std::string_view::npos) return "";
  return feed > 0 && probe[feed - 1] == '\r' ? "CRLF" : "LF";
}

Result<FilePreview, std::string> read_file_preview(const fs::path& path, std::optional<std::size_t> limit) {
  auto file = open_regular_file(path);
  if (!file) return unexpected(std::move(file.error()));
  const std::size_t cap = limit.value_or(kPreviewReadLimit);
  // One byte more than the limit tells whether the limit cut the file.
  auto bytes = read_up_to(file->stream, cap + 1);
  if (!bytes) return unexpected(std::move(bytes.error()));
  const bool truncated = bytes->size() > cap;
  if (truncated) bytes->resize(cap);

  if (std::string_view(*bytes).substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos)
    return unexpected(std::string("File appears to be binary"));

  FilePreview preview;
  preview.size = std::max<std::uint64_t>(file->size, bytes->size());
  preview.truncated = truncated || file->size > bytes->size();
  preview.language = language_of(path);
  preview.encoding = std::string(detect_encoding(*bytes));
  preview.eol = std::string(detect_eol(*bytes));
  if (preview.truncated) bytes->resize(without_incomplete_tail(*bytes));
  preview.content = core::to_utf8_lossy(*bytes);
  preview.content_sha256 = sha256_hex(preview.content);
  return preview;
}

Result<BinaryFileData, std::string> read_file_content(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return unexpected(std::move(file.error()));
  if (file->size > kContentReadLimit)
    return unexpected(fmt::format("File too large for preview ({} MB, max 10 MB)", megabytes(file->size)));
  auto bytes = read_up_to(file->stream, kContentReadLimit + 1);
  if (!bytes) return unexpected(std::move(bytes.error()));
  // The file grew since its size was read.
  if (bytes->size() > kContentReadLimit)
    return unexpected(fmt::format("File too large for preview ({} MB, max 10 MB)", megabytes(bytes->size())));

  BinaryFileData data;
  data.size = bytes->size();
  data.mime_type = git::media_mime_type_for_extension(extension_of(path));
  data.data = core::base64_encode(std::string_view(*bytes));
  return data;
}

}  // namespace tavrin::engine::host
