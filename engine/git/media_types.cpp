#include "engine/git/media_types.hpp"

#include <array>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/token.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kTypes{{
    {"png", "image/png"},     {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
    {"webp", "image/webp"},   {"avif", "image/avif"},
    {"bmp", "image/bmp"},     {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"}, {"pdf", "application/pdf"},
    {"html", "text/html"},    {"htm", "text/html"},
    {"csv", "text/csv"},      {"tsv", "text/tab-separated-values"},
    {"mp4", "video/mp4"},     {"m4v", "video/mp4"},
    {"webm", "video/webm"},   {"mov", "video/quicktime"},
    {"ogv", "video/ogg"},     {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},     {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},     {"aac", "audio/aac"},
    {"flac", "audio/flac"},   {"ttf", "font/ttf"},
    {"otf", "font/otf"},      {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string media_mime_type_for_extension(std::string_view extension) {
  // Every extension of the table is ASCII, and no other character lower-cases
  // into one of its letters, so lowering ASCII is the whole mapping here.
  const std::string lower = core::ascii_lower(extension);
  for (const auto& [ext, type] : kTypes) {
    if (ext == lower) return std::string(type);
  }
  return "application/octet-stream";
}

bool is_binary_media_type(std::string_view extension) {
  std::string type = media_mime_type_for_extension(extension);
  if (type.starts_with("image/")) return type != "image/svg+xml";
  return type == "application/pdf" || type.starts_with("video/") || type.starts_with("audio/") ||
         type.starts_with("font/");
}

std::optional<MediaPayload> media_payload_from_bytes(std::string_view bytes, std::string_view extension) {
  if (!is_binary_media_type(extension) || bytes.size() > kMediaPayloadLimit) return std::nullopt;
  return MediaPayload{core::base64_encode(bytes), media_mime_type_for_extension(extension)};
}

std::optional<MediaPayload> media_payload_from_file(const fs::path& path, std::string_view extension) {
  if (!is_binary_media_type(extension)) return std::nullopt;
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error || size > kMediaPayloadLimit) return std::nullopt;
  auto bytes = core::read_file(path);
  if (!bytes) return std::nullopt;
  return media_payload_from_bytes(*bytes, extension);
}

}  // namespace tavrin::engine::git
