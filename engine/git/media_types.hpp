#pragma once

// What file bytes are, judged by the file's extension: the MIME type, whether
// it is binary media (shown as an image, a player, a font or a PDF rather than
// as text), and the Base64 payload that carries such bytes to a viewer.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::git {

/// The largest media payload handed to a viewer, in bytes (10 MiB).
inline constexpr std::size_t kMediaPayloadLimit = 10'485'760;

/// The MIME type of an extension given without its dot, matched after
/// lower-casing; "application/octet-stream" for the empty and every unknown one.
std::string media_mime_type_for_extension(std::string_view extension);

/// True when the type of `extension` is an image other than SVG, a video,
/// audio or font type, or PDF.
bool is_binary_media_type(std::string_view extension);

/// Bytes ready for a viewer: standard Base64 (padded) and the MIME type.
struct MediaPayload {
  std::string base64;
  std::string mime_type;

  friend bool operator==(const MediaPayload&, const MediaPayload&) = default;
};

/// The payload of `bytes` when `extension` is binary media and the bytes are
/// at most `kMediaPayloadLimit` long; none otherwise. Never fails.
std::optional<MediaPayload> media_payload_from_bytes(std::string_view bytes, std::string_view extension);

/// The same for a file on disk: none when it is not binary media, its size
/// cannot be read or is over the limit, or it cannot be read.
std::optional<MediaPayload> media_payload_from_file(const std::filesystem::path& path,
                                                    std::string_view extension);

}  // namespace tavrin::engine::git
